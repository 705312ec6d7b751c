/*
 * Drives the emulated device's two pipes directly, as the baseline for the library's figures.
 * Construction opens the device and its USB handle; after that either a reader thread hands its
 * results to a callback or PingPong exchanges one request and response. Both ways read the same IN
 * pipe, so they must take turns. The atomic stop_ ends the thread, which is joined before the
 * handles are released.
 */
#include "bare_loop.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "measurement_error.h"
#include "side_threads.h"
#include "wire.h"

namespace bench {
namespace {

constexpr uint8_t kOutPipe = 0x03;
constexpr uint8_t kInPipe = 0x83;
constexpr uint32_t kPipeTimeoutMs = 200;

net::Socket HungUpConnection() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    throw MeasurementError("the floor cannot make a socket pair");
  }
  // Closing this end at once leaves the other hung up for good, so a poll on it returns
  // immediately.
  close(ends[1]);
  return net::Socket(ends[0]);
}

}  // namespace

BareLoop::BareLoop(const std::wstring& devicePath) : hungUp_(HungUpConnection()) {
  uint32_t error = 0;
  device_ = platform::OpenDevice(devicePath.c_str(), &error);
  if (device_ == nullptr) {
    throw MeasurementError("the floor cannot open the device (error " + std::to_string(error) +
                           ")");
  }
  usb_ = platform::InitializeUsb(device_, &error);
  if (usb_ == nullptr) {
    // A constructor that throws runs no destructor, so the open device must be closed here.
    platform::CloseDevice(device_);
    throw MeasurementError("the floor cannot initialise the device (error " +
                           std::to_string(error) + ")");
  }
  for (uint8_t pipe : {kOutPipe, kInPipe}) {
    platform::SetPipePolicy(usb_, pipe, platform::kPipeTransferTimeout, sizeof kPipeTimeoutMs,
                            &kPipeTimeoutMs);
  }
}

BareLoop::~BareLoop() {
  StopReading();
  platform::FreeUsb(usb_);
  platform::CloseDevice(device_);
}

void BareLoop::StartReading(Function function, void* context) {
  stop_ = false;
  reader_ = std::thread(&BareLoop::Read, this, function, context);
}

void BareLoop::StopReading() {
  if (!reader_.joinable()) return;
  stop_ = true;
  // Cuts a pending read short, so that the join need not wait out the 200 ms time-out.
  platform::AbortPipe(usb_, kInPipe);
  reader_.join();
}

void BareLoop::Read(Function function, void* context) {
  threads::Join(Side::kFloor);
  platform::RaiseCurrentThreadToTimeCritical();
  uint8_t frame[wire::kFrameSize] = {};
  while (!stop_.load(std::memory_order_relaxed)) {
    uint32_t transferred = 0;
    const uint32_t result = platform::ReadPipe(usb_, kInPipe, frame, sizeof frame, &transferred);
    if (result == platform::kErrorDeviceNotConnected) {
      pollfd gone{hungUp_.get(), POLLIN, 0};
      poll(&gone, 1, 0);
    }
    if (result != platform::kErrorSemTimeout) function(context, frame, result);
  }
}

bool BareLoop::PingPong() {
  uint8_t frame[wire::kFrameSize];
  wire::PackGetVrModeRequest(frame);
  uint32_t transferred = 0;
  if (platform::WritePipe(usb_, kOutPipe, frame, sizeof frame, &transferred) != 0) return false;
  for (;;) {
    if (platform::ReadPipe(usb_, kInPipe, frame, sizeof frame, &transferred) != 0) return false;
    if (wire::FrameType(frame) == wire::kTypeResponse) {
      // The response carries the command's complement. The ~ widens to int, so the cast is needed
      // to compare one byte: a command 0x01 would be answered with 0xFE.
      return frame[wire::kBodyOffset] == static_cast<uint8_t>(~wire::kGetVrMode);
    }
  }
}

}  // namespace bench
