// What the libusb backend's discovery and opening share: a context and a
// device list that end with their scope, the device's interface of bulk
// pipes, and its path.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <optional>
#include <string>

namespace platform::libusb_backend {

constexpr uint8_t kOutEndpoint = 0x03;
constexpr uint8_t kInEndpoint = 0x83;

class Context {
 public:
  Context() : result_(libusb_init(&context_)) {}
  ~Context() {
    if (result_ == 0) libusb_exit(context_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  int result() const { return result_; }
  libusb_context* get() const { return context_; }
  // The caller now owns the context and exits it.
  libusb_context* release() {
    result_ = LIBUSB_ERROR_OTHER;
    return context_;
  }

 private:
  libusb_context* context_ = nullptr;
  int result_;
};

class DeviceList {
 public:
  explicit DeviceList(libusb_context* context)
      : count_(libusb_get_device_list(context, &devices_)) {}
  ~DeviceList() {
    if (count_ >= 0) libusb_free_device_list(devices_, 1);
  }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;

  bool ok() const { return count_ >= 0; }
  libusb_device* const* begin() const { return devices_; }
  libusb_device* const* end() const { return devices_ + (count_ > 0 ? count_ : 0); }

 private:
  libusb_device** devices_ = nullptr;
  ssize_t count_;
};

// The vendor-specific interface (alternate setting 0) of the active
// configuration with a bulk OUT 0x03 and a bulk IN 0x83 endpoint.
struct BulkInterface {
  uint8_t number = 0;
  uint8_t configurationIndex = 0;
  bool onlyInterface = true;  // the configuration has no other
};
std::optional<BulkInterface> FindBulkInterface(libusb_device* device);

// "libusb:/dev/bus/usb/BBB/DDD".
std::wstring PathOf(libusb_device* device);
// The device of `context` that `path` names, referenced; null when there is
// none or the path is not of this form.
libusb_device* FindByPath(libusb_context* context, const wchar_t* path);

}  // namespace platform::libusb_backend
