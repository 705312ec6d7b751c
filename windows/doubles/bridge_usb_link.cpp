// The test double's link: the emulated device in the test host's process,
// reached through the bridge the host exports. A write the device does not
// take is never taken: it ends only when the pipe's time-out expires or the
// pipe is aborted.
#include <algorithm>
#include <chrono>

#include "doubles/find_bridge.h"
#include "winusb/usb_link.h"

namespace winusb {
namespace {

// A read waits in slices, so that an abort whose wake-up came just before
// the device began to wait still ends it soon.
constexpr int kReadSliceMs = 50;

DWORD WaitMs(const platform::transport::Deadline& deadline) {
  const int left = deadline.RemainingMs();
  return left < 0 ? INFINITE : static_cast<DWORD>(left);
}

bool IsSignalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

class BridgeLink : public UsbLink {
 public:
  BridgeLink(const SdqBridge& bridge, void* device) : bridge_(bridge), device_(device) {}

  DWORD SetPolicy(UCHAR pipe, ULONG policy, const UCHAR* value, ULONG length) override {
    return bridge_.setPipePolicy(device_, pipe, policy, value, length) != 0 ? ERROR_SUCCESS
                                                                            : ERROR_GEN_FAILURE;
  }

  DWORD Write(Pipe& pipe, const UCHAR* data, ULONG length) override {
    const platform::transport::Deadline deadline = pipe.Start();
    if (bridge_.write(device_, data, length) != 0) {
      return ERROR_SUCCESS;
    }
    return WaitForSingleObject(pipe.aborted(), WaitMs(deadline)) == WAIT_OBJECT_0
               ? ERROR_OPERATION_ABORTED
               : ERROR_SEM_TIMEOUT;
  }

  DWORD Read(Pipe& pipe, UCHAR* buffer, ULONG capacity, ULONG* transferred) override {
    const platform::transport::Deadline deadline = pipe.Start();
    while (true) {
      const int left = deadline.RemainingMs();
      if (left == 0) {
        return ERROR_SEM_TIMEOUT;
      }
      const int wait = left < 0 ? kReadSliceMs : std::min(left, kReadSliceMs);
      uint32_t status = 0;
      uint32_t length = 0;
      switch (
          bridge_.read(device_, static_cast<uint32_t>(wait), &status, buffer, capacity, &length)) {
        case kSdqTransfer:
          if (status != 0) {
            return status;
          }
          *transferred = length;
          return ERROR_SUCCESS;
        case kSdqDisconnected:
          return ERROR_DEVICE_NOT_CONNECTED;
        case kSdqTimeout:
          if (IsSignalled(pipe.aborted())) {
            return ERROR_OPERATION_ABORTED;
          }
          break;
      }
    }
  }

  void Aborted(UCHAR pipe) override {
    if (pipe == kInPipe) {
      bridge_.wakeReaders(device_);
    }
  }

 private:
  const SdqBridge& bridge_;
  void* const device_;
};

}  // namespace

// The doubles stand for every device of the test host.
const SystemWinUsb* System() { return nullptr; }

std::unique_ptr<UsbLink> OpenLink(HANDLE file, DWORD* error) {
  const SdqBridge* bridge = FindBridge();
  if (bridge == nullptr) {
    *error = ERROR_DEVICE_NOT_CONNECTED;
    return nullptr;
  }
  uint32_t failure = 0;
  void* device = bridge->initialize(file, &failure);
  if (device == nullptr) {
    *error = failure;
    return nullptr;
  }
  return std::make_unique<BridgeLink>(*bridge, device);
}

}  // namespace winusb
