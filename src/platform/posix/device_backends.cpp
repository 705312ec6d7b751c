// The device half of the POSIX seam: a lookup in the ordered list of the
// backends this build carries. Discovery takes the first backend whose
// device directory or bus holds a device (the emulator's before libusb's, so
// that an emulator a developer starts wins over the headset on the bus);
// SDQ_BACKEND, when set, names the one to take, and SDQ_DEVICE_INDEX takes a
// later device of the list than the first. Every path carries its
// backend's prefix, so the log says which backend opened which device.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/device_backend.h"
#include "platform/posix/discovery_note.h"
#include "platform/posix/test_hooks.h"

namespace platform {

struct DeviceFile {
  const DeviceBackend* backend;
  BackendDevice* device;
};

struct UsbInterface {
  const DeviceBackend* backend;
  BackendUsb* usb;
};

namespace {

constexpr uint32_t kCrInvalidPointer = 0x03;
constexpr uint32_t kCrFailure = 0x13;
constexpr uint32_t kCrBufferSmall = 0x1A;

constexpr char kBackendVariable[] = "SDQ_BACKEND";
constexpr char kIndexVariable[] = "SDQ_DEVICE_INDEX";
// Far more devices than a host attaches; a longer number is a mistake.
constexpr size_t kIndexDigits = 4;

// In the order discovery asks them.
std::array<const DeviceBackend*, 2> Backends() { return {&kEmulatorBackend, &kLibusbBackend}; }

bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
  return std::wcsncmp(text, prefix, std::wcslen(prefix)) == 0;
}

// The backends discovery asks, in order: all of them, or the one
// SDQ_BACKEND names (none for a name no backend has).
std::vector<const DeviceBackend*> ChosenBackends() {
  const char* chosen = std::getenv(kBackendVariable);
  const std::array<const DeviceBackend*, 2> backends = Backends();
  if (chosen == nullptr || *chosen == '\0') return {backends.begin(), backends.end()};
  for (const DeviceBackend* backend : backends) {
    if (std::strcmp(chosen, backend->name) == 0) return {backend};
  }
  return {};
}

// The paths of the first chosen backend that lists any. An unknown choice
// lists nothing and fails, so that the log says the list could not be had.
bool ListBackendPaths(const Guid& cls, std::vector<std::wstring>* paths) {
  SetDiscoveryNote("");
  const std::vector<const DeviceBackend*> backends = ChosenBackends();
  if (backends.empty()) return false;
  for (const DeviceBackend* backend : backends) {
    if (!backend->listInterfaces(cls, paths)) return false;
    if (!paths->empty()) return true;
  }
  return true;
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

// Counts wide characters, not bytes: each path with its terminator, plus the one that closes the
// list. Paths of 3 and 5 characters need 1 + 4 + 6 = 11; an empty list needs 1.
uint32_t ListSize(const std::vector<std::wstring>& paths) {
  size_t size = 1;
  for (const std::wstring& path : paths) size += path.size() + 1;
  return static_cast<uint32_t>(size);
}

// A path without a backend's prefix is an emulator's socket, as tools that
// publish a device themselves pass it.
const DeviceBackend& BackendOfPath(const wchar_t* path) {
  for (const DeviceBackend* backend : Backends()) {
    if (StartsWith(path, backend->pathPrefix)) return *backend;
  }
  return kEmulatorBackend;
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

// Lists the devices afresh, so one that arrives after InterfaceListSize can make the buffer too
// small; the caller then has to ask for the size again.
uint32_t InterfaceList(const Guid& cls, wchar_t* buffer, uint32_t size) {
  if (buffer == nullptr) return kCrInvalidPointer;
  std::vector<std::wstring> paths;
  if (!ListPaths(cls, &paths)) return kCrFailure;
  // Checked before the first write, so a short buffer is left untouched.
  if (ListSize(paths) > size) return kCrBufferSmall;
  for (const std::wstring& path : paths) {
    // std::copy returns the position after the last character, which moves buffer along. "ab" and
    // "c" end up as a, b, 0, c, 0, 0.
    buffer = std::copy(path.begin(), path.end(), buffer);
    *buffer++ = L'\0';
  }
  *buffer = L'\0';
  return kCrSuccess;
}

DeviceHandle OpenDevice(const wchar_t* path, uint32_t* error) {
  const DeviceBackend& backend = BackendOfPath(path);
  BackendDevice* device = backend.openDevice(path, error);
  return device == nullptr ? nullptr : new DeviceFile{&backend, device};
}

UsbHandle InitializeUsb(DeviceHandle device, uint32_t* error) {
  if (device == nullptr) {
    *error = kErrorInvalidHandle;
    return nullptr;
  }
  BackendUsb* usb = device->backend->initializeUsb(device->device, error);
  return usb == nullptr ? nullptr : new UsbInterface{device->backend, usb};
}

bool SetPipePolicy(UsbHandle usb, uint8_t pipe, uint32_t policy, uint32_t length,
                   const void* value) {
  return usb != nullptr && usb->backend->setPipePolicy(usb->usb, pipe, policy, length, value);
}

uint32_t WritePipe(UsbHandle usb, uint8_t pipe, const uint8_t* data, uint32_t length,
                   uint32_t* transferred) {
  test::RunHookAt(test::HookPoint::kWrite);
  if (usb == nullptr) return kErrorInvalidHandle;
  return usb->backend->writePipe(usb->usb, pipe, data, length, transferred);
}

uint32_t ReadPipe(UsbHandle usb, uint8_t pipe, uint8_t* buffer, uint32_t capacity,
                  uint32_t* transferred) {
  if (usb == nullptr) return kErrorInvalidHandle;
  return usb->backend->readPipe(usb->usb, pipe, buffer, capacity, transferred);
}

void AbortPipe(UsbHandle usb, uint8_t pipe) {
  test::CountAbortCall(pipe);
  if (usb != nullptr) usb->backend->abortPipe(usb->usb, pipe);
}

void FreeUsb(UsbHandle usb) {
  if (usb == nullptr) return;
  usb->backend->freeUsb(usb->usb);
  delete usb;
}

void CloseDevice(DeviceHandle device) {
  if (device == nullptr) return;
  device->backend->closeDevice(device->device);
  delete device;
}

}  // namespace platform
