// The floor: the library's transport with nothing on top. It opens the
// emulated device through the same OS seam the library uses, with the
// library's pipe time-outs, and either runs a reader thread at the library's
// priority that reads frames and calls a function for each (no parsing, no
// copies, no locks), or does a request and its response on the calling
// thread. Once the device is gone the seam fails a read from a flag, where a
// real failed read costs a system call; the bare loop pays one for each.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/transport/sockets.h"

namespace bench {

class BareLoop {
 public:
  // Called for every read but a time-out; `frame` holds a frame when
  // `result` is 0.
  using Function = void (*)(void* context, const uint8_t* frame, uint32_t result);

  // Throws MeasurementError when the device cannot be opened.
  explicit BareLoop(const std::wstring& devicePath);
  ~BareLoop();
  BareLoop(const BareLoop&) = delete;
  BareLoop& operator=(const BareLoop&) = delete;

  void StartReading(Function function, void* context);
  void StopReading();

  // One get_vr_mode request and its response, on the calling thread, with
  // no reader running. False when either transfer fails or the answer is
  // not the request's.
  bool PingPong();

 private:
  void Read(Function function, void* context);

  platform::DeviceHandle device_ = nullptr;
  platform::UsbHandle usb_ = nullptr;
  // A connection whose peer is gone, polled for each read that fails for
  // want of a device, as the seam's first such read polls its own.
  net::Socket hungUp_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace bench
