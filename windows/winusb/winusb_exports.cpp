// The six WinUSB calls the library makes, as WinUSB answers them: 87 for
// arguments WinUSB refuses, 6 for a missing handle, and the link's result
// for the transfer itself (121 when a pipe's time-out expires, 995 for an
// aborted transfer, 1167 once the device is gone). Files and handles that are
// not this DLL's go to the system's WinUSB, where there is one beside it.

// windows.h comes before the SDK headers that build on it.
// clang-format off
#include <windows.h>
#include <winternl.h>
#include <winusb.h>
// clang-format on

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "winusb/usb_link.h"

namespace winusb {
namespace {

constexpr UCHAR kControlPipe = 0x00;

// WinUSB works only on a handle opened for overlapped reading and writing.
bool OpenedForWinUsb(HANDLE file) {
  IO_STATUS_BLOCK status{};
  ULONG mode = 0;  // FILE_MODE_INFORMATION has this one field
  if (NtQueryInformationFile(file, &status, &mode, sizeof(mode), FileModeInformation) != 0 ||
      (mode & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) != 0) {
    return false;
  }
  PUBLIC_OBJECT_BASIC_INFORMATION basic{};
  if (NtQueryObject(file, ObjectBasicInformation, &basic, sizeof(basic), nullptr) != 0) {
    return false;
  }
  const ACCESS_MASK needed = FILE_READ_DATA | FILE_WRITE_DATA;
  return (basic.GrantedAccess & needed) == needed;
}

bool IsPipe(UCHAR pipe) { return pipe == kControlPipe || pipe == kOutPipe || pipe == kInPipe; }

// The value length each policy takes; 0 for policies WinUSB does not know.
ULONG PolicyLength(ULONG policy) {
  switch (policy) {
    case PIPE_TRANSFER_TIMEOUT:
      return 4;
    case SHORT_PACKET_TERMINATE:
    case AUTO_CLEAR_STALL:
    case IGNORE_SHORT_PACKETS:
    case ALLOW_PARTIAL_READS:
    case AUTO_FLUSH:
    case RAW_IO:
    case RESET_PIPE_ON_RESUME:
      return 1;
    default:
      return 0;
  }
}

uint32_t LittleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

class Interface {
 public:
  explicit Interface(std::unique_ptr<UsbLink> link) : link_(std::move(link)) {}

  DWORD SetPolicy(UCHAR pipe, ULONG policy, ULONG length, const UCHAR* value) {
    if (!IsPipe(pipe) || value == nullptr || length != PolicyLength(policy) || length == 0) {
      return ERROR_INVALID_PARAMETER;
    }
    if (const DWORD refused = link_->SetPolicy(pipe, policy, value, length)) {
      return refused;
    }
    if (policy == PIPE_TRANSFER_TIMEOUT) {
      pipes_[pipe].SetTimeout(LittleEndian32(value));
    }
    return ERROR_SUCCESS;
  }

  DWORD Write(const UCHAR* data, ULONG length) {
    Pipe& pipe = pipes_[kOutPipe];
    const Pipe::Transfer transfer(pipe);
    return link_->Write(pipe, data, length);
  }

  DWORD Read(UCHAR* buffer, ULONG capacity, ULONG* transferred) {
    Pipe& pipe = pipes_[kInPipe];
    const Pipe::Transfer transfer(pipe);
    return link_->Read(pipe, buffer, capacity, transferred);
  }

  DWORD Abort(UCHAR pipe) {
    if (!IsPipe(pipe)) {
      return ERROR_INVALID_PARAMETER;
    }
    pipes_[pipe].Abort();
    link_->Aborted(pipe);
    return ERROR_SUCCESS;
  }

 private:
  const std::unique_ptr<UsbLink> link_;
  // Made whole before any transfer: the map is never changed afterwards.
  std::map<UCHAR, Pipe> pipes_ = MakePipes();

  static std::map<UCHAR, Pipe> MakePipes() {
    std::map<UCHAR, Pipe> pipes;
    for (UCHAR pipe : {kControlPipe, kOutPipe, kInPipe}) {
      pipes.try_emplace(pipe);
    }
    return pipes;
  }
};

// The interface handles this DLL made; every other one is the system's.
class Interfaces {
 public:
  WINUSB_INTERFACE_HANDLE Add(std::unique_ptr<Interface> made) {
    WINUSB_INTERFACE_HANDLE handle = made.get();
    const std::lock_guard<std::mutex> lock(mutex_);
    made_.emplace(handle, std::move(made));
    return handle;
  }

  Interface* Find(WINUSB_INTERFACE_HANDLE handle) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = made_.find(handle);
    return found == made_.end() ? nullptr : found->second.get();
  }

  std::unique_ptr<Interface> Remove(WINUSB_INTERFACE_HANDLE handle) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = made_.find(handle);
    if (found == made_.end()) return nullptr;
    std::unique_ptr<Interface> removed = std::move(found->second);
    made_.erase(found);
    return removed;
  }

 private:
  std::mutex mutex_;
  std::map<WINUSB_INTERFACE_HANDLE, std::unique_ptr<Interface>> made_;  // guarded by mutex_
};

// Never destroyed: an interface still open when the process ends keeps its
// link, whose closing would otherwise run at the DLL's detach, under the
// loader lock and after the other threads are gone.
Interfaces& Made() {
  static Interfaces* const interfaces = new Interfaces;
  return *interfaces;
}

BOOL Finish(DWORD error) {
  SetLastError(error);
  return error == ERROR_SUCCESS ? TRUE : FALSE;
}

// A handle this DLL did not make, as the system's WinUSB answers it, or as
// WinUSB answers an invalid one.
template <typename Function, typename... Arguments>
BOOL Elsewhere(Function SystemWinUsb::*function, WINUSB_INTERFACE_HANDLE handle,
               Arguments... arguments) {
  const SystemWinUsb* system = System();
  return system != nullptr ? (system->*function)(handle, arguments...)
                           : Finish(ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace winusb

using winusb::Elsewhere;
using winusb::Finish;
using winusb::Made;
using winusb::SystemWinUsb;

extern "C" {

BOOL WINAPI WinUsb_Initialize(HANDLE file, PWINUSB_INTERFACE_HANDLE handle) {
  if (const SystemWinUsb* system = winusb::System();
      system != nullptr && !system->standsFor(file)) {
    return system->initialize(file, handle);
  }
  if (handle == nullptr || file == nullptr || file == INVALID_HANDLE_VALUE) {
    return Finish(ERROR_INVALID_PARAMETER);
  }
  if (!winusb::OpenedForWinUsb(file)) {
    return Finish(ERROR_INVALID_HANDLE);
  }
  DWORD error = ERROR_SUCCESS;
  std::unique_ptr<winusb::UsbLink> link = winusb::OpenLink(file, &error);
  if (link == nullptr) {
    return Finish(error);
  }
  *handle = Made().Add(std::make_unique<winusb::Interface>(std::move(link)));
  return Finish(ERROR_SUCCESS);
}

// WinUSB frees any handle with TRUE.
BOOL WINAPI WinUsb_Free(WINUSB_INTERFACE_HANDLE handle) {
  if (Made().Remove(handle) != nullptr) {
    return TRUE;
  }
  const SystemWinUsb* system = winusb::System();
  return system != nullptr ? system->free(handle) : TRUE;
}

BOOL WINAPI WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, ULONG policy,
                                 ULONG length, PVOID value) {
  winusb::Interface* made = Made().Find(handle);
  if (made == nullptr) {
    return Elsewhere(&SystemWinUsb::setPipePolicy, handle, pipe, policy, length, value);
  }
  return Finish(made->SetPolicy(pipe, policy, length, static_cast<UCHAR*>(value)));
}

// Only synchronous transfers on the pipe of their direction are served.
BOOL WINAPI WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR data, ULONG length,
                             PULONG transferred, LPOVERLAPPED overlapped) {
  winusb::Interface* made = Made().Find(handle);
  if (made == nullptr) {
    return Elsewhere(&SystemWinUsb::writePipe, handle, pipe, data, length, transferred, overlapped);
  }
  if (pipe != winusb::kOutPipe || overlapped != nullptr || transferred == nullptr ||
      (data == nullptr && length != 0)) {
    return Finish(ERROR_INVALID_PARAMETER);
  }
  *transferred = 0;
  const DWORD result = made->Write(data, length);
  if (result == ERROR_SUCCESS) {
    *transferred = length;
  }
  return Finish(result);
}

BOOL WINAPI WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer,
                            ULONG capacity, PULONG transferred, LPOVERLAPPED overlapped) {
  winusb::Interface* made = Made().Find(handle);
  if (made == nullptr) {
    return Elsewhere(&SystemWinUsb::readPipe, handle, pipe, buffer, capacity, transferred,
                     overlapped);
  }
  if (pipe != winusb::kInPipe || overlapped != nullptr || transferred == nullptr ||
      (buffer == nullptr && capacity != 0)) {
    return Finish(ERROR_INVALID_PARAMETER);
  }
  *transferred = 0;
  return Finish(made->Read(buffer, capacity, transferred));
}

BOOL WINAPI WinUsb_AbortPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe) {
  winusb::Interface* made = Made().Find(handle);
  if (made == nullptr) {
    return Elsewhere(&SystemWinUsb::abortPipe, handle, pipe);
  }
  return Finish(made->Abort(pipe));
}

}  // extern "C"
