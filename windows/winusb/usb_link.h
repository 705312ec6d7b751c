// The WinUSB that both winusb.dll replacements share: the test doubles, over
// an emulated device in the test host's process, and the emulator kit, over
// loopback TCP to sdq-emulator. winusb_exports.cpp keeps what WinUSB keeps
// for an interface (its pipe policies and the time-outs they set, its aborts)
// and refuses what WinUSB refuses; a UsbLink moves the transfers.
#pragma once

// windows.h comes before the SDK headers that build on it.
// clang-format off
#include <windows.h>
#include <winusb.h>
// clang-format on

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/transport/deadline.h"

namespace winusb {

constexpr UCHAR kOutPipe = 0x03;
constexpr UCHAR kInPipe = 0x83;

// One pipe of an interface. Transfers on it end with ERROR_SEM_TIMEOUT once
// its time-out expires, and with ERROR_OPERATION_ABORTED when the pipe is
// aborted while they are in progress; an abort reaches no later transfer.
class Pipe {
 public:
  Pipe() : aborted_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Pipe() { CloseHandle(aborted_); }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  void SetTimeout(DWORD milliseconds) { timeoutMs_ = milliseconds; }
  // The time left of a transfer that starts now.
  platform::transport::Deadline Start() const { return platform::transport::Deadline(timeoutMs_); }
  // Signalled while an abort holds for the transfers in progress.
  HANDLE aborted() const { return aborted_; }

  void Abort() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (transfers_ > 0) SetEvent(aborted_);
  }

  // Marks a transfer in progress for as long as it lives.
  class Transfer {
   public:
    explicit Transfer(Pipe& pipe) : pipe_(pipe) {
      std::lock_guard<std::mutex> lock(pipe_.mutex_);
      ++pipe_.transfers_;
    }
    ~Transfer() {
      std::lock_guard<std::mutex> lock(pipe_.mutex_);
      if (--pipe_.transfers_ == 0) ResetEvent(pipe_.aborted_);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

   private:
    Pipe& pipe_;
  };

 private:
  std::atomic<DWORD> timeoutMs_{0};  // 0: a transfer waits without limit
  HANDLE aborted_;
  std::mutex mutex_;
  int transfers_ = 0;  // guarded by mutex_
};

// What stands behind an interface handle. Each returns a Windows error code.
class UsbLink {
 public:
  virtual ~UsbLink() = default;
  // The device's answer to a well-formed pipe policy: ERROR_SUCCESS when it
  // takes it.
  virtual DWORD SetPolicy(UCHAR pipe, ULONG policy, const UCHAR* value, ULONG length) = 0;
  virtual DWORD Write(Pipe& pipe, const UCHAR* data, ULONG length) = 0;
  virtual DWORD Read(Pipe& pipe, UCHAR* buffer, ULONG capacity, ULONG* transferred) = 0;
  // After the pipe's abort event was set, for waits that cannot see it.
  virtual void Aborted(UCHAR /*pipe*/) {}
};

// The link to the device behind a file that the library opened for
// WinUsb_Initialize, or null with the error WinUsb_Initialize fails with.
// Each DLL defines it.
std::unique_ptr<UsbLink> OpenLink(HANDLE file, DWORD* error);

// The system's WinUSB beside a DLL that stands for its own devices only (the
// kit): it answers for every other file, and for every interface handle that
// this DLL did not make.
struct SystemWinUsb {
  // Whether `file` is a device of this DLL's rather than the system's.
  bool (*standsFor)(HANDLE file);
  decltype(&WinUsb_Initialize) initialize;
  decltype(&WinUsb_Free) free;
  decltype(&WinUsb_SetPipePolicy) setPipePolicy;
  decltype(&WinUsb_WritePipe) writePipe;
  decltype(&WinUsb_ReadPipe) readPipe;
  decltype(&WinUsb_AbortPipe) abortPipe;
};

// Null for the test doubles, which stand for every file and refuse a handle
// they did not make as invalid. Each DLL defines it.
const SystemWinUsb* System();

}  // namespace winusb
