// A double of winusb.dll over an emulated device of the test host. It keeps
// what WinUSB keeps for an interface (the pipe policies, the transfer
// time-outs they set, the aborts) and fails as WinUSB fails: 121 when a
// pipe's time-out expires, 995 for an aborted transfer, 1167 once the device
// is gone, 87 for calls WinUSB would refuse.

// windows.h comes before the SDK headers that build on it.
// clang-format off
#include <windows.h>
#include <winternl.h>
#include <winusb.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "find_bridge.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr UCHAR kControlPipe = 0x00;
constexpr UCHAR kOutPipe = 0x03;
constexpr UCHAR kInPipe = 0x83;

// A read waits in slices, so that an abort whose wake-up came just before
// the device began to wait still ends it soon.
constexpr std::chrono::milliseconds kReadSlice{50};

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

// The value length each policy takes; 0 for policies this double does not know.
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
  Interface(const SdqBridge& bridge, void* device) : bridge_(bridge), device_(device) {}

  DWORD SetPolicy(UCHAR pipe, ULONG policy, ULONG length, const uint8_t* value) {
    if (!IsPipe(pipe) || value == nullptr || length != PolicyLength(policy) || length == 0) {
      return ERROR_INVALID_PARAMETER;
    }
    if (bridge_.setPipePolicy(device_, pipe, policy, value, length) == 0) {
      return ERROR_GEN_FAILURE;
    }
    if (policy == PIPE_TRANSFER_TIMEOUT) {
      std::lock_guard<std::mutex> lock(mutex_);
      pipes_[pipe].timeout = std::chrono::milliseconds(LittleEndian32(value));
    }
    return ERROR_SUCCESS;
  }

  // A transfer the device does not take is never acknowledged: it ends only
  // when the pipe's time-out expires or the pipe is aborted.
  DWORD Write(const UCHAR* data, ULONG length, ULONG* transferred) {
    const Pipe start = Snapshot(kOutPipe);
    if (bridge_.write(device_, data, length) != 0) {
      *transferred = length;
      return ERROR_SUCCESS;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    const auto aborted = [&] { return pipes_[kOutPipe].aborts != start.aborts; };
    if (start.timeout.count() == 0) {
      taken_.wait(lock, aborted);
    } else if (!taken_.wait_for(lock, start.timeout, aborted)) {
      return ERROR_SEM_TIMEOUT;
    }
    return ERROR_OPERATION_ABORTED;
  }

  DWORD Read(UCHAR* buffer, ULONG capacity, ULONG* transferred) {
    const Pipe start = Snapshot(kInPipe);
    const auto deadline = Clock::now() + start.timeout;
    while (true) {
      std::chrono::milliseconds wait = kReadSlice;
      if (start.timeout.count() != 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
          return ERROR_SEM_TIMEOUT;
        }
        wait = std::min(wait, left);
      }
      uint32_t status = 0;
      uint32_t length = 0;
      switch (bridge_.read(device_, static_cast<uint32_t>(wait.count()), &status, buffer, capacity,
                           &length)) {
        case kSdqTransfer:
          if (status != 0) {
            return status;
          }
          *transferred = length;
          return ERROR_SUCCESS;
        case kSdqDisconnected:
          return ERROR_DEVICE_NOT_CONNECTED;
        case kSdqTimeout:
          if (Snapshot(kInPipe).aborts != start.aborts) {
            return ERROR_OPERATION_ABORTED;
          }
          break;
      }
    }
  }

  DWORD Abort(UCHAR pipe) {
    if (!IsPipe(pipe)) {
      return ERROR_INVALID_PARAMETER;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++pipes_[pipe].aborts;
    }
    taken_.notify_all();
    if (pipe == kInPipe) {
      bridge_.wakeReaders(device_);
    }
    return ERROR_SUCCESS;
  }

 private:
  struct Pipe {
    std::chrono::milliseconds timeout{0};  // 0: a transfer waits without limit
    uint64_t aborts = 0;
  };

  Pipe Snapshot(UCHAR pipe) {
    std::lock_guard<std::mutex> lock(mutex_);
    return pipes_[pipe];
  }

  const SdqBridge& bridge_;
  void* const device_;
  std::mutex mutex_;
  std::condition_variable taken_;
  std::map<UCHAR, Pipe> pipes_;
};

BOOL Finish(DWORD error) {
  SetLastError(error);
  return error == ERROR_SUCCESS ? TRUE : FALSE;
}

Interface* FromHandle(WINUSB_INTERFACE_HANDLE handle) { return static_cast<Interface*>(handle); }

}  // namespace

extern "C" {

BOOL WINAPI WinUsb_Initialize(HANDLE file, PWINUSB_INTERFACE_HANDLE handle) {
  if (handle == nullptr || file == nullptr || file == INVALID_HANDLE_VALUE) {
    return Finish(ERROR_INVALID_PARAMETER);
  }
  if (!OpenedForWinUsb(file)) {
    return Finish(ERROR_INVALID_HANDLE);
  }
  const SdqBridge* bridge = FindBridge();
  if (bridge == nullptr) {
    return Finish(ERROR_DEVICE_NOT_CONNECTED);
  }
  uint32_t error = 0;
  void* device = bridge->initialize(file, &error);
  if (device == nullptr) {
    return Finish(error);
  }
  *handle = new Interface(*bridge, device);
  return Finish(ERROR_SUCCESS);
}

BOOL WINAPI WinUsb_Free(WINUSB_INTERFACE_HANDLE handle) {
  delete FromHandle(handle);
  return TRUE;
}

BOOL WINAPI WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, ULONG policy,
                                 ULONG length, PVOID value) {
  if (handle == nullptr) {
    return Finish(ERROR_INVALID_HANDLE);
  }
  return Finish(FromHandle(handle)->SetPolicy(pipe, policy, length, static_cast<uint8_t*>(value)));
}

// Only synchronous transfers on the pipe of their direction are served.
BOOL WINAPI WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR data, ULONG length,
                             PULONG transferred, LPOVERLAPPED overlapped) {
  if (handle == nullptr) {
    return Finish(ERROR_INVALID_HANDLE);
  }
  if (pipe != kOutPipe || overlapped != nullptr || transferred == nullptr ||
      (data == nullptr && length != 0)) {
    return Finish(ERROR_INVALID_PARAMETER);
  }
  *transferred = 0;
  return Finish(FromHandle(handle)->Write(data, length, transferred));
}

BOOL WINAPI WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer,
                            ULONG capacity, PULONG transferred, LPOVERLAPPED overlapped) {
  if (handle == nullptr) {
    return Finish(ERROR_INVALID_HANDLE);
  }
  if (pipe != kInPipe || overlapped != nullptr || transferred == nullptr ||
      (buffer == nullptr && capacity != 0)) {
    return Finish(ERROR_INVALID_PARAMETER);
  }
  *transferred = 0;
  return Finish(FromHandle(handle)->Read(buffer, capacity, transferred));
}

BOOL WINAPI WinUsb_AbortPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe) {
  if (handle == nullptr) {
    return Finish(ERROR_INVALID_HANDLE);
  }
  return Finish(FromHandle(handle)->Abort(pipe));
}

}  // extern "C"
