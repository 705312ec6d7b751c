// The umockdev testbed of a usbfs scenario: a /sys and a /dev of the test's
// own, in which the process's libusb (the library's libusb backend) sees
// only the devices the test adds (usbfs_device.h). One testbed per process,
// made before any libusb context and freed after the last: the scenario
// runner gives every test a process of its own.
#pragma once

#include <string>

// umockdev's own name for its type, declared as its header does.
// NOLINTNEXTLINE(bugprone-reserved-identifier,modernize-use-using)
typedef struct _UMockdevTestbed UMockdevTestbed;

namespace harness::usb {

// umockdev reroutes the process's system calls through its preload library,
// which must be there from the start: re-executes the process with it
// (behind a sanitizer's run-time, which must come first) unless it is
// already loaded. Returns only when it is.
void RunUnderUmockdev(char** argv);

class UsbTestbed {
 public:
  // Makes the process's testbed: from then on /sys, /dev and the uevents of
  // this process are the testbed's.
  UsbTestbed();
  ~UsbTestbed();
  UsbTestbed(const UsbTestbed&) = delete;
  UsbTestbed& operator=(const UsbTestbed&) = delete;

  // The testbed of this process; throws std::logic_error without one.
  static UsbTestbed& Instance();

  UMockdevTestbed* get() const { return testbed_; }
  // Where the testbed's /dev lies in the real file system.
  std::string DevDirectory() const;
  // The next free device address on bus 1 (from 2; 1 is the root hub's).
  unsigned NextAddress() { return nextAddress_++; }

 private:
  UMockdevTestbed* testbed_;
  unsigned nextAddress_ = 2;
};

}  // namespace harness::usb
