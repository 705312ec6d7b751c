// The kit's link: sdq-emulator over loopback TCP, with the messages of the
// transport framed for a stream (platform/transport/wire.h), through the same
// host session as the library's POSIX seam: one connection for control and
// one per bulk pipe, writes handed over in two phases, every transfer bounded
// by its pipe's time-out and ended by an abort.

// winsock2.h comes before windows.h, which would bring the old winsock.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <memory>
#include <optional>
#include <string>

#include "common/device_node.h"
#include "kit/emulator_endpoint.h"
#include "platform/transport/host_session.h"
#include "winusb/usb_link.h"

namespace winusb {
namespace {

using platform::transport::HostSession;

HostSession::Connector ConnectorTo(uint16_t port) {
  return [port](uint32_t* error) {
    net::Socket socket = net::ConnectToLoopback(port, kit::kConnectLimit);
    if (!socket.valid()) {
      kit::Tell("sdq emulator kit: the emulator on 127.0.0.1:" + std::to_string(port) +
                " no longer answers");
      *error = ERROR_DEVICE_NOT_CONNECTED;
    }
    return net::MessageConnection(std::move(socket), net::MessageConnection::Framing::kStream);
  };
}

// The session keeps the time-outs the pipe policies set, as the POSIX seam
// does, so the winusb layer's own pipe state only counts for its refusals.
class TcpLink : public UsbLink {
 public:
  explicit TcpLink(uint16_t port) : session_(ConnectorTo(port)) {}

  DWORD Open() {
    if (const DWORD refused = session_.Open()) return refused;
    return session_.Initialize();
  }

  // A refusal is WinUSB's general failure; a silent device's time-out and a
  // gone one stay what they are.
  DWORD SetPolicy(UCHAR pipe, ULONG policy, const UCHAR* value, ULONG length) override {
    const DWORD status = session_.SetPipePolicy(pipe, policy, value, length);
    switch (status) {
      case ERROR_SUCCESS:
      case ERROR_SEM_TIMEOUT:
      case ERROR_DEVICE_NOT_CONNECTED:
      case ERROR_INVALID_PARAMETER:
        return status;
      default:
        return ERROR_GEN_FAILURE;
    }
  }

  DWORD Write(Pipe& /*pipe*/, const UCHAR* data, ULONG length) override {
    return session_.Write(data, length);
  }

  DWORD Read(Pipe& /*pipe*/, UCHAR* buffer, ULONG capacity, ULONG* transferred) override {
    size_t count = 0;
    const DWORD result = session_.Read(buffer, capacity, &count);
    *transferred = static_cast<ULONG>(count);
    return result;
  }

  void Aborted(UCHAR pipe) override { session_.Abort(pipe); }

 private:
  HostSession session_;
};

}  // namespace

std::unique_ptr<UsbLink> OpenLink(HANDLE file, DWORD* error) {
  const std::optional<uint16_t> port = kit::EmulatorPort();
  const auto opened = windows_node::IdentityOf(file);
  if (!port || !opened || windows_node::IdentityOf(kit::NodeFileFor(*port)) != opened) {
    // A file that is no device of the kit's: WinUSB cannot drive it.
    *error = ERROR_INVALID_FUNCTION;
    return nullptr;
  }
  auto link = std::make_unique<TcpLink>(*port);
  *error = link->Open();
  return *error == ERROR_SUCCESS ? std::move(link) : nullptr;
}

}  // namespace winusb
