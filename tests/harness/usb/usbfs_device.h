// One emulated USB device as the kernel's usbfs shows it to libusb, in the
// process's umockdev testbed (testbed.h): a sysfs entry with its descriptors
// and a /dev/bus/usb node whose ioctls come here. umockdev only carries the
// ioctls; this models what the kernel does with them:
//
//   - URBs: control URBs are answered at once from the descriptors; bulk
//     OUT URBs go to the emulated device, which takes them or leaves them
//     pending (a NAK); bulk IN URBs wait in a queue until the device has a
//     transfer. A completed URB waits for the client to reap it; a
//     discarded one completes with -ENOENT.
//   - readiness: the node is a pseudo-terminal whose flow control says "an
//     URB is ready to reap" (output started) or not (stopped), so libusb's
//     poll() waits for real, and whose hang-up is the unplug;
//   - claims of the interface, a kernel driver bound to it; a stalled
//     endpoint, which stalls every URB until the host clears the halt;
//   - the unplug: URBs fail with -EPROTO (the bus's transaction errors), the
//     pending ones and those submitted before usbcore notices, until a host
//     that has the device open has reaped one; then the remove uevent, later
//     ioctls fail with ENODEV, the node hangs up.
//
// Every ioctl handler runs on umockdev's one worker thread and never blocks.
// The destructor fails the running test when a descriptor of the node is
// still open, an URB is left in flight, or an ioctl came that the model does
// not know.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "emulator/device.h"
#include "emulator/usb_descriptors.h"

// umockdev's and GLib's own names for their types, declared as their headers do.
// NOLINTBEGIN(bugprone-reserved-identifier,modernize-use-using)
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;
typedef struct _GObject GObject;
// NOLINTEND(bugprone-reserved-identifier,modernize-use-using)

namespace harness::usb {

// What reached the node, counted by kind.
struct IoctlCounts {
  unsigned submittedControl = 0;
  unsigned submittedBulkOut = 0;
  unsigned submittedBulkIn = 0;
  unsigned reaped = 0;      // REAPURBNDELAY that returned an URB
  unsigned emptyReaps = 0;  // REAPURBNDELAY with none ready (EAGAIN, or ENODEV once gone)
  unsigned discarded = 0;   // DISCARDURB of an URB still pending
  unsigned claims = 0;
  unsigned releases = 0;
  unsigned clearHalts = 0;
  unsigned total = 0;  // every ioctl, known or not
};

struct ControlRequest {
  uint8_t requestType;
  uint8_t request;
  uint16_t value;
  uint16_t index;
  uint16_t length;
};

class UsbfsDevice {
 public:
  // Adds the device to the process's testbed, where discovery finds it at
  // once. With `device`, its bulk pipes carry that emulated device's
  // transfers, and the device's Disconnect() is the unplug; without, only
  // its descriptors answer.
  explicit UsbfsDevice(emulator::UsbDescriptors descriptors, emulator::Device* device = nullptr);
  ~UsbfsDevice();
  UsbfsDevice(const UsbfsDevice&) = delete;
  UsbfsDevice& operator=(const UsbfsDevice&) = delete;

  // "/dev/bus/usb/001/NNN", and the library's path for it.
  std::string node() const { return node_; }
  std::string path() const { return "libusb:" + node_; }

  // A kernel driver holds the interface until the host sets it aside.
  void BindKernelDriver(const std::string& name);
  std::string boundDriver() const;
  // Another program has claimed the interface.
  void ClaimElsewhere();
  // The node is not the user's: opening it fails with EACCES (for root too:
  // the process gives up its right to override file permissions).
  void DenyAccess();
  // The cable is pulled. Also what the emulated device's Disconnect() does.
  void Unplug();

  IoctlCounts counts() const;
  std::vector<ControlRequest> controlRequests() const;
  std::vector<uint8_t> clearedHalts() const;
  bool interfaceClaimed() const;
  // Descriptors of the node open now.
  size_t openDescriptors() const;

 private:
  struct Urb;
  struct Client;

  static int OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
  static void OnConnected(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
  static void OnVanished(void* self, GObject* client);

  // All of these run with mutex_ held.
  int HandleIoctl(Client& client, unsigned long request, UMockdevIoctlData* arg,
                  std::vector<UMockdevIoctlData*>* released);
  int Submit(Client& client, UMockdevIoctlData* arg);
  int Reap(Client& client, UMockdevIoctlData* arg, std::vector<UMockdevIoctlData*>* released);
  int Discard(Client& client, UMockdevIoctlData* arg);
  void AnswerControl(Urb& urb);
  void Complete(Urb* urb, int status, size_t actual);
  void CompleteIn(Urb* urb, const emulator::InTransfer& transfer);
  void FailOnTheBus(Urb* urb);
  void UpdateReadiness();
  void Violation(const std::string& what);
  size_t OpenDescriptorsLocked() const;
  void Forget(Urb* urb);

  void Pump();

  const emulator::UsbDescriptors descriptors_;
  emulator::Device* const device_;
  const unsigned address_;
  std::string node_;
  std::string syspath_;
  int master_ = -1;  // the pseudo-terminal behind the node
  int slave_ = -1;
  UMockdevIoctlBase* handler_ = nullptr;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<UMockdevIoctlClient*, std::unique_ptr<Client>> clients_;
  std::vector<std::unique_ptr<Urb>> urbs_;  // submitted and not yet reaped
  std::deque<Urb*> pendingIn_;
  std::vector<Urb*> pendingOut_;
  bool ready_ = false;
  bool claimedElsewhere_ = false;
  std::string kernelDriver_;
  std::string detachedDriver_;
  bool unplugging_ = false;
  bool pulled_ = false;  // the cable is out, the device not yet removed: transfers fail on the bus
  unsigned busErrors_ = 0;
  bool disconnected_ = false;
  bool stopping_ = false;
  IoctlCounts counts_;
  std::vector<ControlRequest> controlRequests_;
  std::vector<uint8_t> clearedHalts_;
  std::set<uint8_t> halted_;  // endpoints that stall until the host clears the halt
  std::vector<unsigned long> unknownIoctls_;
  std::vector<std::string> violations_;

  std::thread pump_;  // last: it starts once everything above is in place
};

}  // namespace harness::usb
