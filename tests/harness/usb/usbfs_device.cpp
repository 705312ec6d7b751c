/*
 * Plays the kernel's usbfs for one emulated USB device, so that libusb in the same process talks
 * to it through an ordinary device node. Ioctls arrive on umockdev's thread in OnIoctl, which
 * takes mutex_ and lets HandleIoctl answer them; a submitted URB either completes at once or is
 * parked until Pump, Discard or Unplug ends it. Complete queues a finished URB on its client,
 * UpdateReadiness makes the node writable, and Reap hands the URB back. The pump thread carries
 * the device's IN transfers to waiting URBs, and changed_ wakes whoever waits for a change in the
 * shared state. The destructor turns leftover descriptors, leftover URBs and recorded violations
 * into test failures.
 */
#include "harness/usb/usbfs_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/usbdevice_fs.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>

#include "harness/usb/testbed.h"
#include "harness/wait.h"

namespace harness::usb {

// urbs_ owns these objects from Submit until Reap; the pending lists and the client's completed
// queue hold plain pointers, so an URB must have left them before it is erased. The two data
// pointers carry references of their own, which the struct does not drop by itself: see Reap and
// Forget.
struct UsbfsDevice::Urb {
  Client* client;
  UMockdevIoctlData* data;    // the client's struct usbdevfs_urb, referenced
  UMockdevIoctlData* buffer;  // its buffer, referenced; null without one
  uint64_t address;           // where the struct lies in the client

  // A view into umockdev's copy of the client's struct: what is written here reaches the client
  // when the ioctl that reaps the URB completes.
  usbdevfs_urb& urb() const { return *reinterpret_cast<usbdevfs_urb*>(data->data); }
  uint8_t* bytes() const { return buffer != nullptr ? buffer->data : nullptr; }
  size_t size() const { return buffer != nullptr ? static_cast<size_t>(buffer->data_len) : 0; }
};

// One open descriptor of the node. Urb keeps a pointer to it, so clients_ holds it by unique_ptr
// and its address does not move.
struct UsbfsDevice::Client {
  // umockdev connects a client for an open() that then fails (EACCES) and never lets it go; a
  // descriptor that was really opened talks at once (libusb asks for the capabilities).
  bool talked = false;
  std::set<unsigned> claimed;
  std::deque<Urb*> completed;  // ready to reap, oldest first
};

namespace {

// What a current kernel offers: one URB per transfer whatever its length,
// and the URBs of a device that went away can still be reaped.
constexpr uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
constexpr size_t kSetupSize = 8;
constexpr uint8_t kGetDescriptor = 6;
// The request type byte: bit 7 is the direction (1 is device to host), bits 5 and 6 the type (2 is
// vendor), the low bits the recipient. So 0xC0 is 0x80 + 0x40 for the device, and 0xC1 the same
// for an interface.
constexpr uint8_t kStandardIn = 0x80;
constexpr uint8_t kVendorDeviceIn = 0xC0;
constexpr uint8_t kVendorInterfaceIn = 0xC1;
constexpr uint16_t kMsOs20SetIndex = 7;
constexpr uint16_t kExtendedPropertiesIndex = 5;
// A host that reads goes on reaping at once; one that does not is not waited for long.
constexpr std::chrono::seconds kReapAtUnplug{2};

// The interface that each endpoint of the configuration belongs to.
std::map<uint8_t, unsigned> EndpointInterfaces(const emulator::Bytes& configuration) {
  std::map<uint8_t, unsigned> owners;
  unsigned interface = 0;
  // Steps from descriptor to descriptor by the length in the first byte. A length below 2 ends the
  // walk, since a zero would otherwise repeat the same place for ever.
  for (size_t at = 0; at + 2 <= configuration.size() && configuration[at] >= 2;
       at += configuration[at]) {
    if (configuration[at + 1] == 0x04 && at + 3 <= configuration.size()) {
      interface = configuration[at + 2];
    } else if (configuration[at + 1] == 0x05 && at + 3 <= configuration.size()) {
      // An endpoint belongs to the interface descriptor last seen before it. After 09 04 01, an
      // endpoint descriptor 07 05 83 gives owners[0x83] = 1.
      owners[configuration[at + 2]] = interface;
    }
  }
  return owners;
}

// Only interfaces with at least one endpoint appear here; claiming one without endpoints therefore
// fails with ENOENT.
std::set<unsigned> Interfaces(const emulator::Bytes& configuration) {
  std::set<unsigned> numbers;
  for (const auto& [endpoint, interface] : EndpointInterfaces(configuration)) {
    numbers.insert(interface);
  }
  return numbers;
}

std::string ThreeDigits(unsigned number) {
  char text[8];
  std::snprintf(text, sizeof text, "%03u", number);
  return text;
}

// The caller's right to ignore file permissions, which root has, given up.
void GiveUpPermissionOverride() {
  // Version 3 of the capability interface takes two data structs, the first for capabilities 0 to
  // 31, and pid 0 means the calling thread.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0)
    throw std::system_error(errno, std::generic_category());
  const uint32_t override = 1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH;
  // Only the effective set is reduced, and only for this thread and those it starts later; a
  // thread that already runs keeps its rights.
  data[0].effective &= ~override;
  if (syscall(SYS_capset, &header, data) != 0)
    throw std::system_error(errno, std::generic_category());
}

// Follows the pointer in the ioctl's argument to the client's memory. The result points into
// umockdev's copy, which is written back on completion, so an answer can be stored through it;
// null when the memory cannot be read, which the callers report as EFAULT.
template <typename T>
T* Resolve(UMockdevIoctlData* arg, size_t length = sizeof(T)) {
  UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, length, nullptr);
  return data != nullptr ? reinterpret_cast<T*>(data->data) : nullptr;
}

}  // namespace

// The first device of a testbed has address 2, and so the node /dev/bus/usb/001/002 and the sysfs
// name 1-1. The node is replaced before the ioctl handler is attached, and the pump starts last,
// because it may call Unplug, which needs the rest in place.
UsbfsDevice::UsbfsDevice(emulator::UsbDescriptors descriptors, emulator::Device* device)
    : descriptors_(std::move(descriptors)),
      device_(device),
      address_(UsbTestbed::Instance().NextAddress()),
      node_("/dev/bus/usb/001/" + ThreeDigits(address_)) {
  UsbTestbed& testbed = UsbTestbed::Instance();
  const std::string number = std::to_string(address_);
  const std::string name = "1-" + std::to_string(address_ - 1);
  char vendor[8];
  char product[8];
  // Descriptor fields are little-endian, so the high byte is printed first: bytes 8 and 9 of 34 12
  // give the vendor "1234".
  std::snprintf(vendor, sizeof vendor, "%02x%02x", descriptors_.device[9], descriptors_.device[8]);
  std::snprintf(product, sizeof product, "%02x%02x", descriptors_.device[11],
                descriptors_.device[10]);
  gchar* syspath = umockdev_testbed_add_device(
      testbed.get(), "usb", name.c_str(), nullptr,
      // sysfs attributes, as libusb reads them
      "busnum", "1", "devnum", number.c_str(), "speed", "480", "bConfigurationValue", "1",
      "idVendor", vendor, "idProduct", product, nullptr,
      // udev properties
      "DEVNAME", node_.c_str(), "DEVTYPE", "usb_device", "BUSNUM", "001", "DEVNUM",
      ThreeDigits(address_).c_str(), nullptr);
  syspath_ = syspath;
  g_free(syspath);
  // The sysfs file holds the device descriptor with the configuration directly behind it, in the
  // layout the kernel uses.
  emulator::Bytes cached = descriptors_.device;
  emulator::Append(cached, descriptors_.configuration);
  umockdev_testbed_set_attribute_binary(testbed.get(), syspath_.c_str(), "descriptors",
                                        cached.data(), static_cast<int>(cached.size()));

  // The node becomes a pseudo-terminal, its output stopped: nothing to reap.
  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
    throw std::system_error(errno, std::generic_category(), "openpty");
  }
  tcflow(slave_, TCOOFF);
  // Dropping the first four characters takes "/dev" off the node's path, which leaves
  // "/bus/usb/001/002" to put behind the testbed's real directory.
  const std::string inTestbed = testbed.DevDirectory() + node_.substr(4);
  std::filesystem::create_directories(std::filesystem::path(inTestbed).parent_path());
  // symlink() does not replace an existing file, so whatever lies at the node's place goes first.
  // Opening the node then opens the terminal's slave side, whose output state slave_ controls
  // here.
  unlink(inTestbed.c_str());
  if (symlink(ptsname(master_), inTestbed.c_str()) != 0) {
    throw std::system_error(errno, std::generic_category(), "symlink " + inTestbed);
  }

  handler_ = umockdev_ioctl_base_new();
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(OnIoctl), this);
  g_signal_connect(handler_, "client-connected", G_CALLBACK(OnConnected), this);
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed.get(), node_.c_str(), handler_, &error)) {
    const std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("cannot attach the usbfs model to " + node_ + ": " + message);
  }
  // Without a device nothing feeds the IN endpoints: their URBs stay pending until they are
  // discarded or the device is unplugged.
  if (device_ != nullptr) pump_ = std::thread(&UsbfsDevice::Pump, this);
}

// The pump is joined first, without the mutex it needs to finish. The checks come before the
// teardown, so that they see the state the test left behind.
UsbfsDevice::~UsbfsDevice() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (pump_.joinable()) pump_.join();
  // umockdev reports a closed descriptor on its own thread, a little later.
  WaitUntil([this] { return openDescriptors() == 0; });
  std::vector<std::string> failures;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The Locked form, because openDescriptors() would take the mutex a second time.
    if (const size_t open = OpenDescriptorsLocked()) {
      failures.push_back(std::to_string(open) + " descriptor(s) still open");
    }
    if (!urbs_.empty()) failures.push_back(std::to_string(urbs_.size()) + " URB(s) in flight");
    for (unsigned long request : unknownIoctls_) {
      char text[64];
      std::snprintf(text, sizeof text, "unknown ioctl 0x%lx", request);
      failures.emplace_back(text);
    }
    failures.insert(failures.end(), violations_.begin(), violations_.end());
  }
  for (const std::string& failure : failures) ADD_FAILURE() << node_ << ": " << failure;
  // A client object that outlives this one would otherwise call OnVanished with a dangling
  // pointer.
  for (const auto& [client, state] : clients_)
    g_object_weak_unref(G_OBJECT(client), OnVanished, this);
  UsbTestbed& testbed = UsbTestbed::Instance();
  umockdev_testbed_detach_ioctl(testbed.get(), node_.c_str(), nullptr);
  g_object_unref(handler_);
  // Unplug has already removed the device and closed the master side, setting master_ to -1;
  // neither may be done twice.
  if (!disconnected_) umockdev_testbed_remove_device(testbed.get(), syspath_.c_str());
  for (const auto& urb : urbs_) Forget(urb.get());
  if (master_ >= 0) close(master_);
  close(slave_);
}

// ---- umockdev's thread ------------------------------------------------------------------------

int UsbfsDevice::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  auto& device = *static_cast<UsbfsDevice*>(self);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  // Reap moves the references of the reaped URB here, so that its memory lasts until the
  // completion below has copied it back.
  std::vector<UMockdevIoctlData*> released;
  {
    std::lock_guard<std::mutex> lock(device.mutex_);
    ++device.counts_.total;
    auto& state = device.clients_[client];
    // OnConnected makes the same entry; whichever of the two runs first creates it.
    if (!state) state = std::make_unique<Client>();
    state->talked = true;
    const int error = device.HandleIoctl(*state, request, arg, &released);
    // The completion copies the URBs back to the client: nothing may change them meanwhile.
    umockdev_ioctl_client_complete(client, error == 0 ? 0 : -1, error);
  }
  // A reaped URB's memory goes back to the client with the completion.
  for (UMockdevIoctlData* data : released) g_object_unref(data);
  return TRUE;
}

void UsbfsDevice::OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  auto& device = *static_cast<UsbfsDevice*>(self);
  // umockdev 0.17 emits no "client-vanished": a client's end is its object's, once the
  // descriptor is closed.
  g_object_weak_ref(G_OBJECT(client), OnVanished, self);
  std::lock_guard<std::mutex> lock(device.mutex_);
  auto& state = device.clients_[client];
  if (!state) state = std::make_unique<Client>();
}

// Runs while the client object is being destroyed: the pointer serves only as a key into clients_
// and must not be used as an object.
void UsbfsDevice::OnVanished(void* self, GObject* gone) {
  auto& device = *static_cast<UsbfsDevice*>(self);
  auto* client = reinterpret_cast<UMockdevIoctlClient*>(gone);
  {
    std::lock_guard<std::mutex> lock(device.mutex_);
    const auto found = device.clients_.find(client);
    if (found == device.clients_.end()) return;
    // The kernel would kill them; a host that closes with URBs in flight has lost track of them.
    for (const auto& urb : device.urbs_) {
      if (urb->client == found->second.get()) {
        device.Violation("descriptor closed with an URB in flight");
        // One report for each descriptor is enough, however many URBs it left.
        break;
      }
    }
    device.clients_.erase(found);
  }
}

// Returns 0 or a positive errno, which OnIoctl passes to the client as a failed ioctl. Called with
// mutex_ held, as are the methods it calls.
int UsbfsDevice::HandleIoctl(Client& client, unsigned long request, UMockdevIoctlData* arg,
                             std::vector<UMockdevIoctlData*>* released) {
  // After the removal only reaping goes on, as USBDEVFS_CAP_REAP_AFTER_DISCONNECT promises:
  // finished URBs can still be collected.
  if (disconnected_ && request != USBDEVFS_REAPURBNDELAY) return ENODEV;
  const std::set<unsigned> interfaces = Interfaces(descriptors_.configuration);
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      auto* caps = Resolve<uint32_t>(arg);
      if (caps == nullptr) return EFAULT;
      *caps = kCapabilities;
      return 0;
    }
    case USBDEVFS_SUBMITURB:
      return Submit(client, arg);
    case USBDEVFS_REAPURBNDELAY:
      return Reap(client, arg, released);
    case USBDEVFS_DISCARDURB:
      return Discard(client, arg);
    case USBDEVFS_CLAIMINTERFACE: {
      const auto* number = Resolve<unsigned>(arg);
      if (number == nullptr) return EFAULT;
      if (interfaces.count(*number) == 0) return ENOENT;
      // A repeated claim succeeds without being counted. This must come before the loop, which
      // would find the client's own claim and answer EBUSY.
      if (client.claimed.count(*number) != 0) return 0;
      for (const auto& [other, state] : clients_) {
        if (state->claimed.count(*number) != 0) return EBUSY;
      }
      if (claimedElsewhere_ || !kernelDriver_.empty()) return EBUSY;
      ++counts_.claims;
      client.claimed.insert(*number);
      return 0;
    }
    case USBDEVFS_RELEASEINTERFACE: {
      const auto* number = Resolve<unsigned>(arg);
      if (number == nullptr) return EFAULT;
      if (client.claimed.erase(*number) == 0) return EINVAL;
      ++counts_.releases;
      return 0;
    }
    case USBDEVFS_GETDRIVER: {
      auto* query = Resolve<usbdevfs_getdriver>(arg);
      if (query == nullptr) return EFAULT;
      if (interfaces.count(query->interface) == 0) return EINVAL;
      // A claim by any client shows as the driver "usbfs" and hides the kernel driver's name; with
      // neither, the answer is ENODATA.
      std::string driver = kernelDriver_;
      for (const auto& [other, state] : clients_) {
        if (state->claimed.count(query->interface) != 0) driver = "usbfs";
      }
      if (driver.empty()) return ENODATA;
      std::snprintf(query->driver, sizeof query->driver, "%s", driver.c_str());
      return 0;
    }
    case USBDEVFS_IOCTL: {
      auto* command = Resolve<usbdevfs_ioctl>(arg);
      if (command == nullptr) return EFAULT;
      if (command->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
        if (kernelDriver_.empty()) return ENODATA;
        // The name is kept aside so that USBDEVFS_CONNECT can bind the same driver again, which it
        // refuses while this client still holds a claim.
        detachedDriver_ = std::exchange(kernelDriver_, std::string());
        return 0;
      }
      if (command->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
        if (detachedDriver_.empty() || !client.claimed.empty()) return EBUSY;
        kernelDriver_ = std::exchange(detachedDriver_, std::string());
        return 0;
      }
      unknownIoctls_.push_back(request);
      return ENOTTY;
    }
    case USBDEVFS_CLEAR_HALT: {
      const auto* endpoint = Resolve<unsigned>(arg);
      if (endpoint == nullptr) return EFAULT;
      // Counted and logged even when the endpoint was not halted, so a test sees each clear the
      // host sends.
      ++counts_.clearHalts;
      clearedHalts_.push_back(static_cast<uint8_t>(*endpoint));
      halted_.erase(static_cast<uint8_t>(*endpoint));
      return 0;
    }
    default:
      unknownIoctls_.push_back(request);
      return ENOTTY;
  }
}

// Checks the whole request before taking references, so a refused URB leaves nothing behind. A
// return of 0 means only that the URB was accepted: a stall or bus error is reported in its
// status, when it is reaped.
int UsbfsDevice::Submit(Client& client, UMockdevIoctlData* arg) {
  UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
  if (data == nullptr) return EFAULT;
  auto& request = *reinterpret_cast<usbdevfs_urb*>(data->data);
  UMockdevIoctlData* buffer = nullptr;
  if (request.buffer_length > 0) {
    buffer = umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer),
                                         static_cast<size_t>(request.buffer_length), nullptr);
    if (buffer == nullptr) return EFAULT;
  }
  const bool bulk = request.type == USBDEVFS_URB_TYPE_BULK;
  // The mask removes the direction bit, so both 0x00 and 0x80 count as endpoint 0.
  const bool control = request.type == USBDEVFS_URB_TYPE_CONTROL && (request.endpoint & 0x7F) == 0;
  if (!bulk && !control) {
    Violation("an URB of type " + std::to_string(request.type));
    return EINVAL;
  }
  // A control buffer starts with the 8-byte setup packet, which AnswerControl reads without
  // checking the size again.
  if (control && request.buffer_length < static_cast<int>(kSetupSize)) return EINVAL;
  if (bulk) {
    const auto owners = EndpointInterfaces(descriptors_.configuration);
    const auto owner = owners.find(request.endpoint);
    if (owner == owners.end()) return ENOENT;
    // The kernel would claim the interface on the fly; the library must have claimed it.
    if (client.claimed.count(owner->second) == 0) {
      Violation("a bulk URB on an interface not claimed");
      return EINVAL;
    }
  }
  // The URB outlives this ioctl, so it needs its own references to the struct and the buffer.
  g_object_ref(data);
  if (buffer != nullptr) g_object_ref(buffer);
  urbs_.push_back(std::make_unique<Urb>(Urb{&client, data, buffer, data->client_addr}));
  Urb* urb = urbs_.back().get();
  request.status = 0;
  request.actual_length = 0;
  request.error_count = 0;
  const bool out = (request.endpoint & 0x80) == 0;
  ++(control ? counts_.submittedControl : out ? counts_.submittedBulkOut : counts_.submittedBulkIn);
  if (pulled_) {
    FailOnTheBus(urb);
  } else if (control) {
    AnswerControl(*urb);
  } else if (out) {
    // A device that does not take the transfer leaves it pending, as a NAK does.
    if (device_ != nullptr && device_->Write(urb->bytes(), urb->size())) {
      Complete(urb, 0, urb->size());
    } else {
      // Nothing offers the transfer to the device again: it waits here until Discard or Unplug
      // ends it.
      pendingOut_.push_back(urb);
    }
  } else if (halted_.count(request.endpoint) != 0) {
    Complete(urb, -EPIPE, 0);
  } else {
    pendingIn_.push_back(urb);
    changed_.notify_all();
  }
  return 0;
}

int UsbfsDevice::Reap(Client& client, UMockdevIoctlData* arg,
                      std::vector<UMockdevIoctlData*>* released) {
  if (client.completed.empty()) {
    ++counts_.emptyReaps;
    return disconnected_ ? ENODEV : EAGAIN;
  }
  UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
  // The slot is resolved before the URB leaves the queue, so a bad pointer loses no completion.
  if (slot == nullptr) return EFAULT;
  Urb* urb = client.completed.front();
  client.completed.pop_front();
  // The client gets back the address of the struct it submitted, by which it recognises its
  // transfer.
  umockdev_ioctl_data_set_ptr(slot, 0, urb->data);
  ++counts_.reaped;
  released->push_back(urb->data);
  if (urb->buffer != nullptr) released->push_back(urb->buffer);
  urbs_.erase(std::find_if(urbs_.begin(), urbs_.end(),
                           [urb](const std::unique_ptr<Urb>& held) { return held.get() == urb; }));
  UpdateReadiness();
  // Unplug may be waiting for the completed queues to run empty.
  changed_.notify_all();
  return 0;
}

int UsbfsDevice::Discard(Client& client, UMockdevIoctlData* arg) {
  uint64_t address = 0;
  // The argument is itself the address of the URB to cancel, so it is compared and not followed.
  // Starting from zero keeps the unused bytes clear when the argument is shorter than 8 bytes.
  std::memcpy(&address, arg->data, std::min(sizeof address, static_cast<size_t>(arg->data_len)));
  const auto matches = [&](const Urb* urb) {
    return urb->client == &client && urb->address == address;
  };
  const auto in = std::find_if(pendingIn_.begin(), pendingIn_.end(), matches);
  Urb* urb = nullptr;
  if (in != pendingIn_.end()) {
    urb = *in;
    pendingIn_.erase(in);
  } else if (const auto out = std::find_if(pendingOut_.begin(), pendingOut_.end(), matches);
             out != pendingOut_.end()) {
    urb = *out;
    pendingOut_.erase(out);
  }
  if (urb == nullptr) return EINVAL;  // already completed, or never submitted here
  ++counts_.discarded;
  // A cancelled URB is not gone: it completes with -ENOENT and the client still has to reap it.
  Complete(urb, -ENOENT, 0);
  return 0;
}

void UsbfsDevice::AnswerControl(Urb& urb) {
  const uint8_t* setup = urb.bytes();
  // The setup packet's 16-bit fields are little-endian. For example 80 06 00 01 00 00 12 00 has
  // the value 0x0100 and the length 18: type 1, index 0, the device descriptor.
  const ControlRequest request{setup[0], setup[1], static_cast<uint16_t>(setup[2] | setup[3] << 8),
                               static_cast<uint16_t>(setup[4] | setup[5] << 8),
                               static_cast<uint16_t>(setup[6] | setup[7] << 8)};
  controlRequests_.push_back(request);
  const emulator::Bytes* answer = nullptr;
  static const emulator::Bytes kLanguages = {4, 0x03, 0x09, 0x04};
  if (request.requestType == kStandardIn && request.request == kGetDescriptor) {
    const auto type = static_cast<uint8_t>(request.value >> 8);
    const auto index = static_cast<uint8_t>(request.value & 0xFF);
    if (type == 0x01) answer = &descriptors_.device;
    if (type == 0x02 && index == 0) answer = &descriptors_.configuration;
    if (type == 0x03 && index == 0) answer = &kLanguages;
    if (type == 0x03 && index == 0xEE) answer = &descriptors_.msOs10String;
    if (type == 0x0F) answer = &descriptors_.bos;
  } else if (request.requestType == kVendorDeviceIn &&
             request.request == descriptors_.msOs20VendorCode && request.index == kMsOs20SetIndex) {
    answer = &descriptors_.msOs20Set;
  } else if (request.requestType == kVendorInterfaceIn &&
             request.request == descriptors_.msOs10VendorCode &&
             request.index == kExtendedPropertiesIndex &&
             request.value == descriptors_.extendedPropertiesInterface) {
    // As firmware made for Windows answers: the interface in the low byte, page 0 in the high.
    answer = &descriptors_.extendedProperties;
  }
  // A request the device does not know, or a descriptor it lacks, stalls.
  if (answer == nullptr || answer->empty()) {
    Complete(&urb, -EPIPE, 0);
    return;
  }
  // The answer is cut to what the host asked for and to the room behind the setup packet. A
  // request for 9 bytes of a 32-byte configuration returns 9, and the actual length leaves out the
  // setup packet.
  const size_t room = std::min<size_t>(request.length, urb.size() - kSetupSize);
  const size_t length = std::min(room, answer->size());
  std::copy(answer->begin(), answer->begin() + static_cast<std::ptrdiff_t>(length),
            urb.bytes() + kSetupSize);
  Complete(&urb, 0, length);
}

// Ends an URB with 0 or a negative errno and queues it for reaping. The caller takes it off its
// pending list, or it could be completed twice.
void UsbfsDevice::Complete(Urb* urb, int status, size_t actual) {
  urb->urb().status = status;
  urb->urb().actual_length = static_cast<int>(actual);
  urb->client->completed.push_back(urb);
  UpdateReadiness();
}

void UsbfsDevice::FailOnTheBus(Urb* urb) {
  ++busErrors_;
  Complete(urb, -EPROTO, 0);
  changed_.notify_all();
}

void UsbfsDevice::CompleteIn(Urb* urb, const emulator::InTransfer& transfer) {
  if (transfer.status == 31) {
    // A device that stalls its pipe: it stays halted, and every read stalls, until the host
    // clears the halt.
    halted_.insert(static_cast<uint8_t>(urb->urb().endpoint));
    Complete(urb, -EPIPE, 0);
    return;
  }
  if (transfer.status != 0) {
    // Any other fault is a protocol error on the bus.
    Complete(urb, -EPROTO, 0);
    return;
  }
  // A transfer longer than the URB is cut and reported as an overflow: of 300 bytes into a
  // 272-byte buffer, 272 are copied and the other 28 are dropped.
  const size_t length = std::min(transfer.bytes.size(), urb->size());
  std::copy(transfer.bytes.begin(), transfer.bytes.begin() + static_cast<std::ptrdiff_t>(length),
            urb->bytes());
  Complete(urb, transfer.bytes.size() > urb->size() ? -EOVERFLOW : 0, length);
}

// Output started: libusb's poll() sees the node writable and reaps.
void UsbfsDevice::UpdateReadiness() {
  // The clients share one terminal, so the node is writable as soon as one of them has something
  // to reap. A client with an empty queue may wake too and gets EAGAIN.
  const bool ready = std::any_of(clients_.begin(), clients_.end(), [](const auto& client) {
    return !client.second->completed.empty();
  });
  if (ready == ready_ || disconnected_) return;
  ready_ = ready;
  tcflow(slave_, ready ? TCOON : TCOOFF);
}

void UsbfsDevice::Violation(const std::string& what) { violations_.push_back(what); }

// Gives back the references taken in Submit, for URBs that were never reaped.
void UsbfsDevice::Forget(Urb* urb) {
  g_object_unref(urb->data);
  if (urb->buffer != nullptr) g_object_unref(urb->buffer);
}

// ---- Test side --------------------------------------------------------------------------------

void UsbfsDevice::BindKernelDriver(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  kernelDriver_ = name;
}

std::string UsbfsDevice::boundDriver() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kernelDriver_;
}

void UsbfsDevice::ClaimElsewhere() {
  std::lock_guard<std::mutex> lock(mutex_);
  claimedElsewhere_ = true;
}

void UsbfsDevice::DenyAccess() {
  // The mode belongs to the terminal that the node links to, so later opens fail while descriptors
  // already open go on working.
  if (fchmod(slave_, 0) != 0) throw std::system_error(errno, std::generic_category(), "fchmod");
  if (geteuid() == 0) GiveUpPermissionOverride();
}

// Called by the test and by the pump, never with mutex_ held; the second caller returns at once,
// perhaps before the first has finished.
void UsbfsDevice::Unplug() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unplugging_) return;
    unplugging_ = true;
  }
  {
    // Transfers fail on the bus from the pull, as the host controller's transaction errors
    // (EPROTO), until usbcore notices the port and removes the device: a host that has the device
    // open sees one of them at least, and reaps them, before it learns of the removal.
    std::unique_lock<std::mutex> lock(mutex_);
    // From here Submit fails new URBs on the bus too, so none can be parked after the lists are
    // cleared.
    pulled_ = true;
    for (Urb* urb : pendingIn_) FailOnTheBus(urb);
    for (Urb* urb : pendingOut_) FailOnTheBus(urb);
    pendingIn_.clear();
    pendingOut_.clear();
    // Waiting releases the mutex, so the host can reap and submit meanwhile. It ends when the
    // queues are empty and a bus error has occurred or no interface is claimed, or after two
    // seconds at the latest.
    changed_.wait_for(lock, kReapAtUnplug, [this] {
      const bool open = std::any_of(clients_.begin(), clients_.end(), [](const auto& client) {
        return !client.second->claimed.empty();
      });
      return (busErrors_ > 0 || !open) &&
             std::all_of(clients_.begin(), clients_.end(),
                         [](const auto& client) { return client.second->completed.empty(); });
    });
  }
  // umockdev 0.17 must send the uevent while libusb's listener is there: before the host can see
  // the unplug and close.
  UsbTestbed& testbed = UsbTestbed::Instance();
  umockdev_testbed_uevent(testbed.get(), syspath_.c_str(), "remove");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the same lock as the hang-up, so that an ioctl the hang-up provokes already finds
    // the device gone.
    disconnected_ = true;
    // The hang-up: libusb's poll() reports an error on the node and it reaps what is left.
    close(master_);
    master_ = -1;
  }
  changed_.notify_all();
  umockdev_testbed_remove_device(testbed.get(), syspath_.c_str());
}

IoctlCounts UsbfsDevice::counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

std::vector<ControlRequest> UsbfsDevice::controlRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return controlRequests_;
}

std::vector<uint8_t> UsbfsDevice::clearedHalts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clearedHalts_;
}

bool UsbfsDevice::interfaceClaimed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(clients_.begin(), clients_.end(),
                     [](const auto& client) { return !client.second->claimed.empty(); });
}

size_t UsbfsDevice::openDescriptors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return OpenDescriptorsLocked();
}

size_t UsbfsDevice::OpenDescriptorsLocked() const {
  return static_cast<size_t>(std::count_if(
      clients_.begin(), clients_.end(), [](const auto& client) { return client.second->talked; }));
}

// ---- The emulated device's side ---------------------------------------------------------------

// Moves the device's IN transfers to the URBs waiting for them. One transfer is held ahead, as the
// device's FIFO holds it, until an URB takes it.
void UsbfsDevice::Pump() {
  // Bounds each wait, so that the pump notices stopping_ or a disconnected device within about a
  // tenth of a second.
  constexpr auto kSlice = std::chrono::milliseconds(100);
  std::optional<emulator::InTransfer> held;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (disconnected_) {
      // After an unplug there is nothing left to move; the thread only waits for the destructor.
      changed_.wait(lock, [this] { return stopping_; });
      break;
    }
    if (!held) {
      // The read may block for a whole slice, and ioctls must be answered meanwhile. Unplug below
      // takes the mutex itself, so it too is called without it.
      lock.unlock();
      emulator::InTransfer transfer;
      const auto result = device_->Read(&transfer, static_cast<uint32_t>(kSlice.count()));
      if (result == emulator::Device::ReadResult::Disconnected) {
        Unplug();
      } else if (result == emulator::Device::ReadResult::Transfer) {
        held = std::move(transfer);
      }
      lock.lock();
      continue;
    }
    changed_.wait_for(lock, kSlice, [this] { return stopping_ || !pendingIn_.empty(); });
    // A waiting URB comes before the check for a disconnect, so the transfer held ahead is still
    // delivered if the host is reading.
    if (!pendingIn_.empty()) {
      Urb* urb = pendingIn_.front();
      pendingIn_.pop_front();
      CompleteIn(urb, *held);
      held.reset();
    } else if (device_->disconnected()) {
      lock.unlock();
      Unplug();
      lock.lock();
    }
  }
}

}  // namespace harness::usb
