// The emulator backend's device: an emulator's socket, reached through the
// transport's host session (platform/transport/host_session.h).
#include <cerrno>
#include <cwchar>
#include <memory>
#include <string>

#include "platform/emulator/emulator_backend.h"
#include "platform/platform.h"
#include "platform/posix/wide_text.h"
#include "platform/transport/host_session.h"
#include "platform/transport/sockets.h"

namespace platform::emulator_backend {

namespace {

using transport::kErrorInvalidParameter;

// Translates the errno of a failed connect into the platform's error codes. A path that is absent,
// is no socket or has nobody listening reads as a device that is not there.
uint32_t ErrorFromConnect(int cause) {
  switch (cause) {
    case ENOENT:
    case ENOTDIR:
    case ENOTSOCK:
    case ECONNREFUSED:
    case EPROTOTYPE:
      return kErrorFileNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case ENAMETOOLONG:
      return kErrorFilenameTooLong;
    default:
      return kErrorGenFailure;
  }
}

// The lambda keeps its own copy of the path, so it does not depend on the caller's string.
transport::HostSession::Connector ConnectorTo(const std::string& path) {
  return [path](uint32_t* error) {
    net::Socket socket = net::ConnectToUnixPath(path);
    // errno must be read straight after the failed connect, before another call can overwrite it.
    // The connection is still returned, around an invalid socket, and *error tells the failure.
    if (!socket.valid()) *error = ErrorFromConnect(errno);
    return net::MessageConnection(std::move(socket), net::MessageConnection::Framing::kPackets);
  };
}

// What a BackendDevice handle points to. It owns the session, which the USB handle only borrows.
struct DeviceFile {
  explicit DeviceFile(const std::string& path) : session(ConnectorTo(path)) {}
  transport::HostSession session;
};

// What a BackendUsb handle points to. It refers to the session inside DeviceFile, so it must be
// freed before the device is closed.
struct UsbInterface {
  explicit UsbInterface(DeviceFile& owner) : session(owner.session) {}
  transport::HostSession& session;
};

UsbInterface* Usb(BackendUsb* usb) { return static_cast<UsbInterface*>(usb); }

bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
  return std::wcsncmp(text, prefix, std::wcslen(prefix)) == 0;
}

// With or without the backend's prefix.
BackendDevice* OpenDevice(const wchar_t* path, uint32_t* error) {
  const wchar_t* prefix = kEmulatorBackend.pathPrefix;
  // "emulator:/tmp/a" becomes "/tmp/a"; a bare "/tmp/a" is used as it stands.
  if (StartsWith(path, prefix)) path += std::wcslen(prefix);
  auto device = std::make_unique<DeviceFile>(Narrow(path));
  // On failure the unique_ptr destroys the device, so the caller gets null and has nothing to
  // close.
  if (const uint32_t failed = device->session.Open()) {
    *error = failed;
    return nullptr;
  }
  // Ownership passes to the caller, who gives it back through CloseDevice.
  return device.release();
}

BackendUsb* InitializeUsb(BackendDevice* handle, uint32_t* error) {
  auto* device = static_cast<DeviceFile*>(handle);
  if (device == nullptr) {
    *error = kErrorInvalidHandle;
    return nullptr;
  }
  if (const uint32_t failed = device->session.Initialize()) {
    *error = failed;
    return nullptr;
  }
  return new UsbInterface(*device);
}

bool SetPipePolicy(BackendUsb* usb, uint8_t pipe, uint32_t policy, uint32_t length,
                   const void* value) {
  // The session reports 0 for success, which becomes true here.
  return usb != nullptr && Usb(usb)->session.SetPipePolicy(
                               pipe, policy, static_cast<const uint8_t*>(value), length) == 0;
}

uint32_t WritePipe(BackendUsb* usb, uint8_t pipe, const uint8_t* data, uint32_t length,
                   uint32_t* transferred) {
  *transferred = 0;
  if (usb == nullptr || pipe != transport::kOutPipe) return kErrorInvalidParameter;
  const uint32_t result = Usb(usb)->session.Write(data, length);
  // A write counts as all or nothing: *transferred is the full length on success and stays 0 on an
  // error.
  if (result == 0) *transferred = length;
  return result;
}

uint32_t ReadPipe(BackendUsb* usb, uint8_t pipe, uint8_t* buffer, uint32_t capacity,
                  uint32_t* transferred) {
  *transferred = 0;
  if (usb == nullptr || pipe != transport::kInPipe) return kErrorInvalidParameter;
  size_t count = 0;
  // The count is handed out whatever the result, so a caller has to check the result as well.
  const uint32_t result = Usb(usb)->session.Read(buffer, capacity, &count);
  *transferred = static_cast<uint32_t>(count);
  return result;
}

void AbortPipe(BackendUsb* usb, uint8_t pipe) {
  if (usb != nullptr) Usb(usb)->session.Abort(pipe);
}

void FreeUsb(BackendUsb* usb) {
  if (usb == nullptr) return;
  // The pipes are closed before the handle goes. The session itself lives on in DeviceFile until
  // CloseDevice.
  Usb(usb)->session.ClosePipes();
  delete Usb(usb);
}

// Deleting null does nothing, so a null handle is accepted.
void CloseDevice(BackendDevice* device) { delete static_cast<DeviceFile*>(device); }

}  // namespace

}  // namespace platform::emulator_backend

namespace platform {

// Filled by position, so the entries must keep the order of DeviceBackend's fields. OpenDevice
// strips the prefix given here.
const DeviceBackend kEmulatorBackend = {
    "emulator",
    L"emulator:",
    emulator_backend::ListInterfaces,
    emulator_backend::OpenDevice,
    emulator_backend::InitializeUsb,
    emulator_backend::SetPipePolicy,
    emulator_backend::WritePipe,
    emulator_backend::ReadPipe,
    emulator_backend::AbortPipe,
    emulator_backend::FreeUsb,
    emulator_backend::CloseDevice,
};

}  // namespace platform
