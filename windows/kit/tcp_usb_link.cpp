// The kit's link: sdq-emulator over loopback TCP, with the messages of the
// POSIX transport framed for a stream (platform/transport/wire.h). Like the
// library's POSIX seam, it opens one connection for control and one per
// bulk pipe, so that a read and a write run side by side, and hands each
// write over in two phases, so that a frame the emulator did not hold within
// the write's time-out is never taken later.

// winsock2.h comes before windows.h, which would bring the old winsock.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/device_node.h"
#include "emulator/net/message_connection.h"
#include "kit/emulator_endpoint.h"
#include "platform/transport/wire.h"
#include "winusb/usb_link.h"

namespace winusb {
namespace {

namespace wire = platform::transport;
using Connection = net::MessageConnection;

// An emulator answers control requests at once; one that stays silent this
// long is taken for hung.
constexpr DWORD kControlReplyMs = 5000;

DWORD WaitMs(const platform::transport::Deadline& deadline) {
  const int left = deadline.RemainingMs();
  return left < 0 ? INFINITE : static_cast<DWORD>(left);
}

// One connection and the event its socket signals.
class Channel {
 public:
  Channel() = default;
  ~Channel() {
    if (event_ != WSA_INVALID_EVENT) WSACloseEvent(event_);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  bool Connect(uint16_t port) {
    net::Socket socket = net::ConnectToLoopback(port, kit::kConnectLimit);
    if (!socket.valid()) return false;
    event_ = WSACreateEvent();
    if (event_ == WSA_INVALID_EVENT ||
        WSAEventSelect(socket.get(), event_, FD_READ | FD_WRITE | FD_CLOSE) != 0) {
      return false;
    }
    connection_ = Connection(std::move(socket), Connection::Framing::kStream);
    return true;
  }

  Connection& connection() { return connection_; }

  // Waits until the socket has news, the pipe is aborted or the deadline
  // passes: 0 to go on, or the transfer's result.
  DWORD Wait(HANDLE aborted, const platform::transport::Deadline& deadline) {
    const HANDLE events[] = {aborted, event_};
    const DWORD count = aborted != nullptr ? 2 : 1;
    const DWORD woken = WaitForMultipleObjects(count, aborted != nullptr ? events : events + 1,
                                               FALSE, WaitMs(deadline));
    if (woken == WAIT_TIMEOUT) return ERROR_SEM_TIMEOUT;
    if (aborted != nullptr && woken == WAIT_OBJECT_0) return ERROR_OPERATION_ABORTED;
    if (woken == WAIT_FAILED) return ERROR_GEN_FAILURE;
    WSANETWORKEVENTS news;
    WSAEnumNetworkEvents(connection_.socket().get(), event_, &news);
    return 0;
  }

  // Sends one message, within the deadline unless part of it is out.
  DWORD Send(const uint8_t* message, size_t size, HANDLE aborted,
             const platform::transport::Deadline& deadline) {
    const platform::transport::Deadline unlimited(0);
    return connection_.Send(message, size, ERROR_DEVICE_NOT_CONNECTED, [&](bool begun) {
      return begun ? Wait(nullptr, unlimited) : Wait(aborted, deadline);
    });
  }

  // The next whole message, waiting as Wait does.
  DWORD Receive(const uint8_t** message, size_t* size, HANDLE aborted,
                const platform::transport::Deadline& deadline) {
    for (;;) {
      switch (connection_.Next(message, size)) {
        case Connection::Got::kMessage:
          return 0;
        case Connection::Got::kClosed:
          return ERROR_DEVICE_NOT_CONNECTED;
        case Connection::Got::kNothing:
          break;
      }
      if (const DWORD ended = Wait(aborted, deadline)) return ended;
    }
  }

  // One control request and its status reply.
  DWORD Exchange(const uint8_t* request, size_t size, std::vector<uint8_t>* reply) {
    const platform::transport::Deadline deadline(kControlReplyMs);
    if (const DWORD failed = Send(request, size, nullptr, deadline)) return failed;
    const uint8_t* message = nullptr;
    size_t length = 0;
    if (const DWORD failed = Receive(&message, &length, nullptr, deadline)) return failed;
    reply->assign(message, message + length);
    if (length < wire::kWordSize) return ERROR_GEN_FAILURE;
    return wire::GetU32(message);
  }

 private:
  WSAEVENT event_ = WSA_INVALID_EVENT;
  Connection connection_;
};

class TcpLink : public UsbLink {
 public:
  DWORD Open(uint16_t port) {
    if (!control_.Connect(port)) {
      kit::Tell("sdq emulator kit: the emulator on 127.0.0.1:" + std::to_string(port) +
                " no longer answers");
      return ERROR_DEVICE_NOT_CONNECTED;
    }
    std::vector<uint8_t> reply;
    const uint8_t hello = wire::kHello;
    if (const DWORD refused = control_.Exchange(&hello, 1, &reply)) return refused;
    if (reply.size() != wire::kHelloReplySize) return ERROR_GEN_FAILURE;
    const uint32_t session = wire::GetU32(reply.data() + wire::kWordSize);
    const uint8_t initialize = wire::kInitialize;
    if (const DWORD refused = control_.Exchange(&initialize, 1, &reply)) return refused;
    for (auto [pipe, channel] : {std::pair{kOutPipe, &out_}, {kInPipe, &in_}}) {
      if (!channel->Connect(port)) return ERROR_DEVICE_NOT_CONNECTED;
      uint8_t attach[wire::kAttachSize];
      wire::PackAttach({pipe, session}, attach);
      if (const DWORD refused = channel->Exchange(attach, sizeof attach, &reply)) return refused;
    }
    return ERROR_SUCCESS;
  }

  DWORD SetPolicy(UCHAR pipe, ULONG policy, const UCHAR* value, ULONG length) override {
    if (length > wire::kMaxPolicyValue) return ERROR_INVALID_PARAMETER;
    uint8_t request[wire::kMaxRequest];
    const size_t size = wire::PackPolicyRequest({pipe, policy, value, length}, request);
    std::vector<uint8_t> reply;
    std::lock_guard<std::mutex> lock(controlMutex_);
    const DWORD status = control_.Exchange(request, size, &reply);
    if (status == ERROR_SUCCESS) return ERROR_SUCCESS;
    return Noted(status) == ERROR_DEVICE_NOT_CONNECTED ? status : ERROR_GEN_FAILURE;
  }

  DWORD Write(Pipe& pipe, const UCHAR* data, ULONG length) override {
    if (length > wire::kMaxTransfer) return ERROR_INVALID_PARAMETER;
    if (lost_) return ERROR_DEVICE_NOT_CONNECTED;
    const platform::transport::Deadline deadline = pipe.Start();
    const uint32_t sequence = ++lastSequence_;
    std::vector<uint8_t>& offer = offer_;  // one write at a time, as the library writes
    offer.resize(wire::kOutHeaderSize + length);
    wire::PackOutHeader(wire::kOffer, sequence, offer.data());
    if (length > 0) std::memcpy(offer.data() + wire::kOutHeaderSize, data, length);
    if (const DWORD failed = out_.Send(offer.data(), offer.size(), pipe.aborted(), deadline)) {
      return Noted(failed);
    }
    // Announcements of earlier offers that timed out may still arrive; only
    // the one carrying this offer's sequence number counts.
    for (;;) {
      const uint8_t* message = nullptr;
      size_t size = 0;
      if (const DWORD failed = out_.Receive(&message, &size, pipe.aborted(), deadline)) {
        return Noted(failed);
      }
      if (size == wire::kWordSize && wire::GetU32(message) == sequence) break;
    }
    uint8_t confirm[wire::kOutHeaderSize];
    wire::PackOutHeader(wire::kConfirm, sequence, confirm);
    const DWORD confirmed = out_.Send(confirm, sizeof confirm, pipe.aborted(), deadline);
    return Noted(confirmed);
  }

  DWORD Read(Pipe& pipe, UCHAR* buffer, ULONG capacity, ULONG* transferred) override {
    if (lost_) return ERROR_DEVICE_NOT_CONNECTED;
    const platform::transport::Deadline deadline = pipe.Start();
    const uint8_t* message = nullptr;
    size_t size = 0;
    if (const DWORD failed = in_.Receive(&message, &size, pipe.aborted(), deadline)) {
      return Noted(failed);
    }
    if (size < wire::kWordSize) return ERROR_GEN_FAILURE;
    if (const uint32_t status = wire::GetU32(message)) return status;
    // What does not fit is dropped, as a short USB read drops it.
    const size_t count = std::min<size_t>(size - wire::kWordSize, capacity);
    if (count > 0) std::memcpy(buffer, message + wire::kWordSize, count);
    *transferred = static_cast<ULONG>(count);
    return ERROR_SUCCESS;
  }

 private:
  // Once the device is gone it stays gone for this handle.
  DWORD Noted(DWORD result) {
    if (result == ERROR_DEVICE_NOT_CONNECTED) lost_ = true;
    return result;
  }

  Channel control_;
  Channel out_;
  Channel in_;
  std::mutex controlMutex_;
  std::vector<uint8_t> offer_;
  std::atomic<uint32_t> lastSequence_{0};
  std::atomic<bool> lost_{false};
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
  auto link = std::make_unique<TcpLink>();
  *error = link->Open(*port);
  return *error == ERROR_SUCCESS ? std::move(link) : nullptr;
}

}  // namespace winusb
