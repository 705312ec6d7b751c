// The device half of the POSIX seam: a small dispatch over the backends this
// build carries. The emulator's (sockets in the device directory) is taken
// where that directory holds a device, libusb's (the USB bus) otherwise;
// SDQ_BACKEND, when set, wins over that choice, and SDQ_DEVICE_INDEX takes a later
// device of the list than the first. Every path carries the
// backend's prefix, so the log says which backend opened which device.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/libusb/backend.h"
#include "platform/platform.h"
#include "platform/posix/discovery_note.h"
#include "platform/posix/emulator_backend.h"
#include "platform/posix/test_hooks.h"

namespace platform {

namespace emulator = emulator_backend;
namespace usb = libusb_backend;

struct DeviceFile {
  emulator::DeviceHandle emulator = nullptr;
  usb::DeviceHandle usb = nullptr;
};

struct UsbInterface {
  emulator::UsbHandle emulator = nullptr;
  usb::UsbHandle usb = nullptr;
};

namespace {

constexpr uint32_t kCrInvalidPointer = 0x03;
constexpr uint32_t kCrFailure = 0x13;
constexpr uint32_t kCrBufferSmall = 0x1A;
constexpr uint32_t kErrorInvalidHandle = 6;

constexpr char kBackendVariable[] = "SDQ_BACKEND";
constexpr char kIndexVariable[] = "SDQ_DEVICE_INDEX";
// Far more devices than a host attaches; a longer number is a mistake.
constexpr size_t kIndexDigits = 4;

enum class Choice { kAutomatic, kEmulator, kLibusb, kUnknown };

Choice ChosenBackend() {
  const char* chosen = std::getenv(kBackendVariable);
  if (chosen == nullptr || *chosen == '\0') return Choice::kAutomatic;
  if (std::strcmp(chosen, "emulator") == 0) return Choice::kEmulator;
  if (std::strcmp(chosen, "libusb") == 0) return Choice::kLibusb;
  return Choice::kUnknown;
}

bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
  return std::wcsncmp(text, prefix, std::wcslen(prefix)) == 0;
}

// The paths of the chosen backend. An unknown choice lists nothing and fails,
// so that the log says the list could not be had.
bool ListBackendPaths(const Guid& cls, std::vector<std::wstring>* paths) {
  SetDiscoveryNote("");
  const Choice choice = ChosenBackend();
  if (choice == Choice::kUnknown) return false;
  if (choice != Choice::kLibusb) {
    if (!emulator::ListInterfaces(cls, paths)) return false;
    for (std::wstring& path : *paths) path.insert(0, emulator::kPathPrefix);
    if (choice == Choice::kEmulator || !paths->empty()) return true;
  }
  return usb::ListInterfaces(cls, paths);
}

// SDQ_DEVICE_INDEX: how many devices of the list to pass over, so that the first
// path, the one the library opens, is the device at that index. Unset or empty: 0;
// anything but decimal digits: all, so that a mistake finds no device rather than another.
std::optional<size_t> IndexChosen() {
  const char* chosen = std::getenv(kIndexVariable);
  if (chosen == nullptr || *chosen == '\0') return 0;
  const size_t length = std::strlen(chosen);
  if (length > kIndexDigits || std::strspn(chosen, "0123456789") != length) return std::nullopt;
  return static_cast<size_t>(std::strtoul(chosen, nullptr, 10));
}

// The paths of the chosen backend, from the chosen index on.
bool ListPaths(const Guid& cls, std::vector<std::wstring>* paths) {
  if (!ListBackendPaths(cls, paths)) return false;
  const size_t skipped = std::min(IndexChosen().value_or(paths->size()), paths->size());
  paths->erase(paths->begin(), paths->begin() + static_cast<std::ptrdiff_t>(skipped));
  return true;
}

uint32_t ListSize(const std::vector<std::wstring>& paths) {
  size_t size = 1;
  for (const std::wstring& path : paths) size += path.size() + 1;
  return static_cast<uint32_t>(size);
}

}  // namespace

// Plain characters: a thread-local with a destructor would keep the library
// mapped after dlclose.
thread_local char discoveryNote[512];

void SetDiscoveryNote(const std::string& text) {
  const size_t length = std::min(text.size(), sizeof discoveryNote - 1);
  text.copy(discoveryNote, length);
  discoveryNote[length] = '\0';
}

const char* DiscoveryNote() { return discoveryNote; }

uint32_t InterfaceListSize(const Guid& cls, uint32_t* size) {
  if (size == nullptr) return kCrInvalidPointer;
  std::vector<std::wstring> paths;
  if (!ListPaths(cls, &paths)) return kCrFailure;
  *size = ListSize(paths);
  return kCrSuccess;
}

uint32_t InterfaceList(const Guid& cls, wchar_t* buffer, uint32_t size) {
  if (buffer == nullptr) return kCrInvalidPointer;
  std::vector<std::wstring> paths;
  if (!ListPaths(cls, &paths)) return kCrFailure;
  if (ListSize(paths) > size) return kCrBufferSmall;
  for (const std::wstring& path : paths) {
    buffer = std::copy(path.begin(), path.end(), buffer);
    *buffer++ = L'\0';
  }
  *buffer = L'\0';
  return kCrSuccess;
}

// A path without a backend's prefix is an emulator's socket, as tools that
// publish a device themselves pass it.
DeviceHandle OpenDevice(const wchar_t* path, uint32_t* error) {
  auto device = std::make_unique<DeviceFile>();
  if (StartsWith(path, usb::kPathPrefix)) {
    device->usb = usb::OpenDevice(path, error);
  } else {
    const bool prefixed = StartsWith(path, emulator::kPathPrefix);
    device->emulator =
        emulator::OpenDevice(path + (prefixed ? std::wcslen(emulator::kPathPrefix) : 0), error);
  }
  if (device->usb == nullptr && device->emulator == nullptr) return nullptr;
  return device.release();
}

UsbHandle InitializeUsb(DeviceHandle device, uint32_t* error) {
  if (device == nullptr) {
    *error = kErrorInvalidHandle;
    return nullptr;
  }
  auto usb = std::make_unique<UsbInterface>();
  if (device->usb != nullptr) {
    usb->usb = usb::InitializeUsb(device->usb, error);
  } else {
    usb->emulator = emulator::InitializeUsb(device->emulator, error);
  }
  if (usb->usb == nullptr && usb->emulator == nullptr) return nullptr;
  return usb.release();
}

bool SetPipePolicy(UsbHandle usb, uint8_t pipe, uint32_t policy, uint32_t length,
                   const void* value) {
  if (usb == nullptr) return false;
  return usb->usb != nullptr ? usb::SetPipePolicy(usb->usb, pipe, policy, length, value)
                             : emulator::SetPipePolicy(usb->emulator, pipe, policy, length, value);
}

uint32_t WritePipe(UsbHandle usb, uint8_t pipe, const uint8_t* data, uint32_t length,
                   uint32_t* transferred) {
  test::RunHookAt(test::HookPoint::kWrite);
  if (usb == nullptr) return kErrorInvalidHandle;
  return usb->usb != nullptr ? usb::WritePipe(usb->usb, pipe, data, length, transferred)
                             : emulator::WritePipe(usb->emulator, pipe, data, length, transferred);
}

uint32_t ReadPipe(UsbHandle usb, uint8_t pipe, uint8_t* buffer, uint32_t capacity,
                  uint32_t* transferred) {
  if (usb == nullptr) return kErrorInvalidHandle;
  return usb->usb != nullptr
             ? usb::ReadPipe(usb->usb, pipe, buffer, capacity, transferred)
             : emulator::ReadPipe(usb->emulator, pipe, buffer, capacity, transferred);
}

void AbortPipe(UsbHandle usb, uint8_t pipe) {
  test::CountAbortCall(pipe);
  if (usb == nullptr) return;
  if (usb->usb != nullptr) {
    usb::AbortPipe(usb->usb, pipe);
  } else {
    emulator::AbortPipe(usb->emulator, pipe);
  }
}

void FreeUsb(UsbHandle usb) {
  if (usb == nullptr) return;
  if (usb->usb != nullptr) {
    usb::FreeUsb(usb->usb);
  } else {
    emulator::FreeUsb(usb->emulator);
  }
  delete usb;
}

void CloseDevice(DeviceHandle device) {
  if (device == nullptr) return;
  if (device->usb != nullptr) {
    usb::CloseDevice(device->usb);
  } else {
    emulator::CloseDevice(device->emulator);
  }
  delete device;
}

}  // namespace platform
