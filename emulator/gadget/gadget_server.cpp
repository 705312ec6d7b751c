#include "emulator/gadget/gadget_server.h"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/gadgetfs.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "emulator/gadget/endpoint_file.h"

namespace emulator {
namespace {

namespace fs = std::filesystem;

// gadgetfs's tag for the device's configuration, ahead of its descriptors.
constexpr uint32_t kDeviceConfigTag = 0;
constexpr uint8_t kConfigurationValue = 1;
constexpr uint16_t kExtendedPropertiesIndex = 5;
constexpr uint16_t kMsOs20SetIndex = 7;
constexpr uint8_t kMsOs10StringIndex = 0xEE;
constexpr uint8_t kVendorDeviceIn = 0xC0;
constexpr uint8_t kVendorInterfaceIn = 0xC1;
const Bytes kLanguages = {4, USB_DT_STRING, 0x09, 0x04};  // English (United States)

// dummy_hcd's endpoints whose number the gadget chooses.
constexpr char kOutEndpointFile[] = "ep-aout";
constexpr char kInEndpointFile[] = "ep-bin";
constexpr uint8_t kOutEndpoint = 0x03;
constexpr uint8_t kInEndpoint = 0x83;
// Larger than any frame, so that a frame is one read whatever its version.
constexpr size_t kOutBuffer = 4096;
// How long the IN pipe's thread waits for the model before it looks whether to stop.
constexpr uint32_t kReadSliceMs = 100;

std::system_error Failure(const std::string& what) {
  return {errno, std::generic_category(), what};
}

Bytes BulkEndpoint(uint8_t address, uint16_t packetSize) {
  return {USB_DT_ENDPOINT_SIZE,
          USB_DT_ENDPOINT,
          address,
          USB_ENDPOINT_XFER_BULK,
          static_cast<uint8_t>(packetSize),
          static_cast<uint8_t>(packetSize >> 8),
          0};
}

// gadgetfs names ep0's file after the device controller it binds to; the endpoints' are ep*.
std::string Ep0File(const std::string& mount) {
  for (const fs::directory_entry& entry : fs::directory_iterator(mount)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("ep", 0) != 0) return (fs::path(mount) / name).string();
  }
  throw std::system_error(ENODEV, std::generic_category(), "no controller's file in " + mount);
}

std::string ReadLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::optional<HostSideDevice> DummyHostDevice() {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/sys/bus/usb/devices", error)) {
    const std::string name = entry.path().filename().string();
    // A device on a port ("1-1"), neither a root hub ("usb1") nor an interface ("1-1:1.0").
    if (name.find('-') == std::string::npos || name.find(':') != std::string::npos) continue;
    if (fs::canonical(entry.path(), error).string().find("/dummy_hcd.") == std::string::npos) {
      continue;
    }
    const std::string bus = ReadLine(entry.path() / "busnum");
    const std::string address = ReadLine(entry.path() / "devnum");
    if (bus.empty() || address.empty()) continue;
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", std::atoi(bus.c_str()),
                  std::atoi(address.c_str()));
    return HostSideDevice{
        entry.path().string(), node,
        ReadLine(entry.path() / "bConfigurationValue") == std::to_string(kConfigurationValue)};
  }
  return std::nullopt;
}

struct GadgetServer::Endpoints {
  Endpoints(const std::string& mount, uint16_t highSpeedPacket)
      : out(mount + "/" + kOutEndpointFile, BulkEndpoint(kOutEndpoint, 64),
            BulkEndpoint(kOutEndpoint, 512)),
        in(mount + "/" + kInEndpointFile, BulkEndpoint(kInEndpoint, 64),
           BulkEndpoint(kInEndpoint, 512)),
        packetSize(highSpeedPacket) {}

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    stopped.notify_all();
    out.Stop();
    in.Stop();
  }
  // A pipe that cannot go on (the host went away) waits for the end.
  void AwaitStop() {
    std::unique_lock<std::mutex> lock(mutex);
    stopped.wait(lock, [this] { return stopping; });
  }
  bool stopRequested() {
    std::lock_guard<std::mutex> lock(mutex);
    return stopping;
  }

  EndpointFile out;
  EndpointFile in;
  const uint16_t packetSize;
  std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;
  std::thread outThread;
  std::thread inThread;
};

GadgetServer::GadgetServer(Device& device, GadgetDescriptors descriptors, std::string mount)
    : device_(device),
      descriptors_(std::move(descriptors)),
      mount_(std::move(mount)),
      ep0Path_(Ep0File(mount_)),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_ < 0) throw Failure("eventfd");
  try {
    Bind();
  } catch (...) {
    close(wake_);
    throw;
  }
  server_ = std::thread(&GadgetServer::Serve, this);
  device_.WatchWrites([this](bool taking) { WritesChanged(taking); });
}

GadgetServer::~GadgetServer() {
  device_.WatchWrites({});
  stopping_ = true;
  Wake();
  server_.join();
  close(wake_);
}

void GadgetServer::Unplug() {
  pluggedIn_ = false;
  Wake();
}

void GadgetServer::Replug() {
  pluggedIn_ = true;
  Wake();
}

// Writing the descriptors to ep0 binds gadgetfs to the controller, which raises its pull-up.
void GadgetServer::Bind() {
  ep0_ = open(ep0Path_.c_str(), O_RDWR | O_CLOEXEC);
  if (ep0_ < 0) throw Failure("open " + ep0Path_);
  Bytes config(sizeof kDeviceConfigTag);
  std::memcpy(config.data(), &kDeviceConfigTag, sizeof kDeviceConfigTag);
  Append(config, descriptors_.fullSpeedConfiguration);
  Append(config, descriptors_.usb.configuration);
  Append(config, descriptors_.usb.device);
  if (write(ep0_, config.data(), config.size()) != static_cast<ssize_t>(config.size())) {
    const std::system_error failure = Failure("bind gadgetfs through " + ep0Path_);
    close(ep0_);
    ep0_ = -1;
    throw failure;
  }
}

// Closing ep0 unbinds gadgetfs from the controller: the device leaves the bus.
void GadgetServer::Unbind() {
  StopEndpoints();
  close(ep0_);
  ep0_ = -1;
}

unsigned GadgetServer::configurations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return configurations_;
}

bool GadgetServer::WaitForConfigurations(unsigned count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return configured_.wait_for(lock, timeout, [&] { return configurations_ >= count; });
}

std::vector<SetupRequest> GadgetServer::setupRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return setupRequests_;
}

void GadgetServer::Wake() {
  const uint64_t one = 1;
  if (write(wake_, &one, sizeof one) < 0) {
    // Already awake: the counter is far from full.
  }
}

// The model's OUT gate follows the device; a device that is gone pulls its cable.
void GadgetServer::WritesChanged(bool taking) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    takingWrites_ = taking;
    if (endpoints_) endpoints_->out.SetGate(taking);
  }
  if (!taking && device_.disconnected()) Unplug();
}

// ---- ep0 ---------------------------------------------------------------------------------------

void GadgetServer::Serve() {
  while (!stopping_) {
    if (ep0_ >= 0 && !pluggedIn_) Unbind();
    if (ep0_ < 0 && pluggedIn_) {
      try {
        Bind();
      } catch (const std::system_error& failure) {
        // Left unplugged; whoever waits for the host to see the device says so.
        std::fprintf(stderr, "sdq gadget: %s\n", failure.what());
        pluggedIn_ = false;
      }
    }
    pollfd waits[] = {{wake_, POLLIN, 0}, {ep0_, POLLIN, 0}};
    if (poll(waits, ep0_ >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
    if ((waits[0].revents & POLLIN) != 0) {
      uint64_t count = 0;
      if (read(wake_, &count, sizeof count) < 0) {
        // Nothing pending after all.
      }
    }
    if (ep0_ >= 0 && (waits[1].revents & POLLIN) != 0) HandleEvents();
  }
  if (ep0_ >= 0) Unbind();
}

void GadgetServer::HandleEvents() {
  usb_gadgetfs_event events[5];
  const ssize_t got = read(ep0_, events, sizeof events);
  if (got < 0) return;  // EIDRM: the host gave up on a request, and its next one follows
  for (size_t i = 0; i < static_cast<size_t>(got) / sizeof events[0]; ++i) {
    const usb_gadgetfs_event& event = events[i];
    switch (event.type) {
      case GADGETFS_CONNECT:
        speed_ = event.u.speed;
        break;
      case GADGETFS_DISCONNECT:
        StopEndpoints();
        break;
      case GADGETFS_SETUP: {
        const usb_ctrlrequest& setup = event.u.setup;
        HandleSetup(
            {setup.bRequestType, setup.bRequest, setup.wValue, setup.wIndex, setup.wLength});
        break;
      }
      default:
        break;
    }
  }
}

void GadgetServer::HandleSetup(const SetupRequest& setup) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    setupRequests_.push_back(setup);
  }
  const UsbDescriptors& usb = descriptors_.usb;
  const auto type = static_cast<uint8_t>(setup.value >> 8);
  const auto index = static_cast<uint8_t>(setup.value);
  if (setup.requestType == USB_DIR_IN && setup.request == USB_REQ_GET_DESCRIPTOR &&
      type == USB_DT_STRING) {
    if (index == 0) return Answer(kLanguages, setup.length);
    if (index == kMsOs10StringIndex && !usb.msOs10String.empty()) {
      return Answer(usb.msOs10String, setup.length);
    }
  } else if (setup.requestType == USB_RECIP_DEVICE && setup.request == USB_REQ_SET_CONFIGURATION) {
    StopEndpoints();
    if (setup.value == kConfigurationValue) StartEndpoints();
    Acknowledge();
    if (setup.value == kConfigurationValue) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++configurations_;
      configured_.notify_all();
    }
    return;
  } else if (setup.requestType == USB_RECIP_INTERFACE && setup.request == USB_REQ_SET_INTERFACE &&
             setup.value == 0) {
    return Acknowledge();
  } else if (setup.requestType == kVendorInterfaceIn && setup.request == usb.msOs10VendorCode &&
             setup.index == kExtendedPropertiesIndex && !usb.extendedProperties.empty()) {
    // As the kernel's own composite gadget: the interface in the low byte, page 0 in the high.
    if (setup.value == usb.extendedPropertiesInterface) {
      return Answer(usb.extendedProperties, setup.length);
    }
  } else if (setup.requestType == kVendorDeviceIn && setup.request == usb.msOs20VendorCode &&
             setup.index == kMsOs20SetIndex && !usb.msOs20Set.empty()) {
    return Answer(usb.msOs20Set, setup.length);
  }
  Stall(setup);
}

void GadgetServer::Answer(const Bytes& bytes, uint16_t length) {
  const size_t size = std::min<size_t>(bytes.size(), length);
  if (write(ep0_, bytes.data(), size) < 0) {
    // The host gave up on the request: nothing to answer any more.
  }
}

// gadgetfs stalls ep0 on a data stage the wrong way; an OUT request with data cannot be stalled,
// and its data are taken and dropped.
void GadgetServer::Stall(const SetupRequest& setup) {
  uint8_t data[256];
  const bool in = (setup.requestType & USB_DIR_IN) != 0;
  const size_t length = std::min<size_t>(setup.length, sizeof data);
  const ssize_t result = in                 ? read(ep0_, data, 0)
                         : setup.length > 0 ? read(ep0_, data, length)
                                            : write(ep0_, data, 0);
  (void)result;  // EL2HLT: the stall
}

void GadgetServer::Acknowledge() {
  if (read(ep0_, nullptr, 0) < 0) {
    // The host gave up on the request.
  }
}

// ---- The bulk pipes
// -------------------------------------------------------------------------------

void GadgetServer::StartEndpoints() {
  const uint16_t packetSize = speed_ == USB_SPEED_HIGH ? 512 : 64;
  auto endpoints = std::make_unique<Endpoints>(mount_, packetSize);
  Endpoints& pipes = *endpoints;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pipes.out.SetGate(takingWrites_);
    endpoints_ = std::move(endpoints);
  }
  pipes.outThread = std::thread([this, &pipes] {
    std::vector<uint8_t> buffer(kOutBuffer);
    for (;;) {
      const ssize_t got = pipes.out.Transfer(buffer.data(), buffer.size());
      if (got >= 0) {
        // Taken by the pipe: a device that stopped taking writes in the same instant drops it.
        device_.Write(buffer.data(), static_cast<size_t>(got));
      } else if (got != -EINTR || pipes.stopRequested()) {
        return pipes.AwaitStop();
      }
    }
  });
  pipes.inThread = std::thread([this, &pipes] {
    const size_t frameSize = InFrameSize(device_.framing());
    while (!pipes.stopRequested()) {
      InTransfer transfer;
      const Device::ReadResult result = device_.Read(&transfer, kReadSliceMs);
      if (result == Device::ReadResult::Timeout) continue;
      if (result == Device::ReadResult::Disconnected) return pipes.AwaitStop();
      if (transfer.status != 0) {
        pipes.in.Halt();
        continue;
      }
      std::vector<uint8_t>& bytes = transfer.bytes;
      ssize_t sent = pipes.in.Transfer(bytes.data(), bytes.size());
      if (sent >= 0 && !bytes.empty() && bytes.size() % pipes.packetSize == 0 &&
          bytes.size() < frameSize) {
        sent = pipes.in.Transfer(nullptr, 0);
      }
      if (sent < 0) return pipes.AwaitStop();
    }
  });
}

void GadgetServer::StopEndpoints() {
  std::unique_ptr<Endpoints> endpoints;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    endpoints = std::move(endpoints_);
  }
  if (!endpoints) return;
  endpoints->Stop();
  device_.WakeReaders();
  endpoints->outThread.join();
  endpoints->inThread.join();
}

}  // namespace emulator
