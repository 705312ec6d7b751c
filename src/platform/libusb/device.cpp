// The device on libusb: the interface claimed (a kernel driver bound to it
// set aside until the closing), the two bulk pipes with the policies WinUSB
// would apply, and synchronous transfers that the closing can abort.
//
// Each pipe owns one libusb transfer, made when the interface is
// initialised, so a transfer allocates nothing of ours; the thread that
// waits for it handles libusb's events meanwhile, as libusb's own
// synchronous calls do, which lets a write and a read wait side by side.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/libusb/backend.h"
#include "platform/libusb/result_codes.h"
#include "platform/libusb/usb_device.h"

namespace platform::libusb_backend {

struct DeviceFile {
  DeviceFile(libusb_context* usbContext, libusb_device_handle* usbHandle)
      : context(usbContext), handle(usbHandle) {}
  ~DeviceFile() {
    libusb_close(handle);
    libusb_exit(context);
  }
  DeviceFile(const DeviceFile&) = delete;
  DeviceFile& operator=(const DeviceFile&) = delete;

  libusb_context* const context;
  libusb_device_handle* const handle;
};

namespace {

constexpr uint8_t kControlPipe = 0x00;
constexpr uint32_t kPolicyCount = kAllowPartialReads + 1;

struct Pipe {
  explicit Pipe(uint8_t address) : endpoint(address) {}

  const uint8_t endpoint;
  // The default control pipe only keeps its policies.
  libusb_transfer* transfer = endpoint == kControlPipe ? nullptr : libusb_alloc_transfer(0);
  // Every policy set is kept by its number; a transfer honours the time-out,
  // SHORT_PACKET_TERMINATE (a zero-length packet after a write of whole
  // packets) and AUTO_CLEAR_STALL. usbfs always ends a read at a short
  // packet and fails one that overflows its buffer, so IGNORE_SHORT_PACKETS
  // and ALLOW_PARTIAL_READS are only kept.
  std::atomic<uint32_t> policies[kPolicyCount] = {};

  std::mutex mutex;
  bool inFlight = false;  // guarded by mutex
  int completed = 0;      // set by the completion, read by the waiting thread

  ~Pipe() { libusb_free_transfer(transfer); }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

void LIBUSB_CALL OnTransferDone(libusb_transfer* transfer) {
  *static_cast<int*>(transfer->user_data) = 1;
}

}  // namespace

struct UsbInterface {
  UsbInterface(DeviceFile& owner, uint8_t number) : device(owner), interfaceNumber(number) {}

  DeviceFile& device;
  const uint8_t interfaceNumber;
  bool reattachDriver = false;
  Pipe control{kControlPipe};
  Pipe out{kOutEndpoint};
  Pipe in{kInEndpoint};

  Pipe* Find(uint8_t pipe) {
    if (pipe == kControlPipe) return &control;
    if (pipe == kOutEndpoint) return &out;
    if (pipe == kInEndpoint) return &in;
    return nullptr;
  }
};

namespace {

uint32_t Transfer(UsbInterface& usb, Pipe& pipe, uint8_t* data, uint32_t length,
                  uint32_t* transferred) {
  *transferred = 0;
  libusb_transfer* transfer = pipe.transfer;
  {
    std::lock_guard<std::mutex> lock(pipe.mutex);
    if (pipe.inFlight) return ErrorFromLibusb(LIBUSB_ERROR_BUSY);
    libusb_fill_bulk_transfer(transfer, usb.device.handle, pipe.endpoint, data,
                              static_cast<int>(length), OnTransferDone, &pipe.completed,
                              pipe.policies[kPipeTransferTimeout].load());
    transfer->flags = pipe.endpoint == kOutEndpoint && pipe.policies[kShortPacketTerminate] != 0
                          ? LIBUSB_TRANSFER_ADD_ZERO_PACKET
                          : 0;
    pipe.completed = 0;
    if (const int submitted = libusb_submit_transfer(transfer)) return ErrorFromLibusb(submitted);
    pipe.inFlight = true;
  }
  while (pipe.completed == 0) {
    const int handled = libusb_handle_events_completed(usb.device.context, &pipe.completed);
    // As libusb's own synchronous transfers do: a failure to handle events
    // ends the transfer, which then completes as cancelled.
    if (handled < 0 && handled != LIBUSB_ERROR_INTERRUPTED) libusb_cancel_transfer(transfer);
  }
  {
    std::lock_guard<std::mutex> lock(pipe.mutex);
    pipe.inFlight = false;
  }
  *transferred = static_cast<uint32_t>(transfer->actual_length);
  if (transfer->status == LIBUSB_TRANSFER_STALL && pipe.policies[kAutoClearStall] != 0) {
    libusb_clear_halt(usb.device.handle, pipe.endpoint);
  }
  return ErrorFromTransfer(transfer->status);
}

UsbInterface* Usb(BackendUsb* usb) { return static_cast<UsbInterface*>(usb); }

BackendDevice* OpenDevice(const wchar_t* path, uint32_t* error) {
  Context context;
  if (context.result() != 0) {
    *error = ErrorFromLibusb(context.result());
    return nullptr;
  }
  libusb_device* device = FindByPath(context.get(), path);
  if (device == nullptr) {
    *error = ErrorFromLibusb(LIBUSB_ERROR_NOT_FOUND);
    return nullptr;
  }
  libusb_device_handle* handle = nullptr;
  const int opened = libusb_open(device, &handle);
  libusb_unref_device(device);
  if (opened != 0) {
    *error = ErrorFromLibusb(opened);
    return nullptr;
  }
  return new DeviceFile(context.release(), handle);
}

BackendUsb* InitializeUsb(BackendDevice* handle, uint32_t* error) {
  auto* device = static_cast<DeviceFile*>(handle);
  if (device == nullptr) {
    *error = ErrorFromLibusb(LIBUSB_ERROR_INVALID_PARAM);
    return nullptr;
  }
  const std::optional<BulkInterface> interface =
      FindBulkInterface(libusb_get_device(device->handle));
  if (!interface) {
    *error = ErrorFromLibusb(LIBUSB_ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto usb = std::make_unique<UsbInterface>(*device, interface->number);
  for (const Pipe* pipe : {&usb->out, &usb->in}) {
    if (pipe->transfer == nullptr) {
      *error = ErrorFromLibusb(LIBUSB_ERROR_NO_MEM);
      return nullptr;
    }
  }
  if (libusb_kernel_driver_active(device->handle, interface->number) == 1) {
    if (const int detached = libusb_detach_kernel_driver(device->handle, interface->number)) {
      *error = ErrorFromLibusb(detached);
      return nullptr;
    }
    usb->reattachDriver = true;
  }
  if (const int claimed = libusb_claim_interface(device->handle, interface->number)) {
    if (usb->reattachDriver) libusb_attach_kernel_driver(device->handle, interface->number);
    *error = ErrorFromLibusb(claimed);
    return nullptr;
  }
  return usb.release();
}

bool SetPipePolicy(BackendUsb* usb, uint8_t pipe, uint32_t policy, uint32_t length,
                   const void* value) {
  Pipe* target = usb != nullptr ? Usb(usb)->Find(pipe) : nullptr;
  const uint32_t expected = policy == kPipeTransferTimeout ? 4 : 1;
  if (target == nullptr || policy == 0 || policy >= kPolicyCount || length != expected ||
      value == nullptr) {
    return false;
  }
  uint32_t setting = 0;
  std::memcpy(&setting, value, length);  // little-endian, as WinUSB takes it
  target->policies[policy] = setting;
  return true;
}

uint32_t WritePipe(BackendUsb* usb, uint8_t pipe, const uint8_t* data, uint32_t length,
                   uint32_t* transferred) {
  *transferred = 0;
  if (usb == nullptr || pipe != kOutEndpoint) return ErrorFromLibusb(LIBUSB_ERROR_INVALID_PARAM);
  // libusb takes one buffer for both directions; an OUT transfer only reads it.
  return Transfer(*Usb(usb), Usb(usb)->out, const_cast<uint8_t*>(data), length, transferred);
}

uint32_t ReadPipe(BackendUsb* usb, uint8_t pipe, uint8_t* buffer, uint32_t capacity,
                  uint32_t* transferred) {
  *transferred = 0;
  if (usb == nullptr || pipe != kInEndpoint) return ErrorFromLibusb(LIBUSB_ERROR_INVALID_PARAM);
  return Transfer(*Usb(usb), Usb(usb)->in, buffer, capacity, transferred);
}

void AbortPipe(BackendUsb* usb, uint8_t pipe) {
  Pipe* target = usb != nullptr ? Usb(usb)->Find(pipe) : nullptr;
  if (target == nullptr) return;
  std::lock_guard<std::mutex> lock(target->mutex);
  if (target->inFlight) libusb_cancel_transfer(target->transfer);
}

// As with WinUsb_Free, no transfer may be in progress.
void FreeUsb(BackendUsb* interface) {
  if (interface == nullptr) return;
  UsbInterface* usb = Usb(interface);
  libusb_device_handle* handle = usb->device.handle;
  libusb_release_interface(handle, usb->interfaceNumber);
  if (usb->reattachDriver) libusb_attach_kernel_driver(handle, usb->interfaceNumber);
  delete usb;
}

void CloseDevice(BackendDevice* device) { delete static_cast<DeviceFile*>(device); }

}  // namespace

}  // namespace platform::libusb_backend

namespace platform {

const DeviceBackend kLibusbBackend = {
    "libusb",
    libusb_backend::kPathPrefix,
    libusb_backend::ListInterfaces,
    libusb_backend::OpenDevice,
    libusb_backend::InitializeUsb,
    libusb_backend::SetPipePolicy,
    libusb_backend::WritePipe,
    libusb_backend::ReadPipe,
    libusb_backend::AbortPipe,
    libusb_backend::FreeUsb,
    libusb_backend::CloseDevice,
};

}  // namespace platform
