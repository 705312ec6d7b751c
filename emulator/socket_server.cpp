// Two threads serve the host: the connection thread accepts connections and
// answers control requests and OUT transfers; the pump moves the device's IN
// transfers to the host, since Device::Read blocks.
#include "emulator/socket_server.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "emulator/unix_socket_path.h"
#include "platform/platform.h"
#include "platform/transport/wire.h"

namespace emulator {
namespace {

using platform::transport::kWordSize;
using platform::transport::PutU32;

using platform::kErrorGenFailure;
using platform::transport::kErrorAccessDenied;
using platform::transport::kErrorInvalidParameter;

// Hosts that have connected but not yet said who they are. A host says so in its first message,
// at once; a connection silent for longer is closed. Beyond the count a new one pushes out the
// one that has waited longest, so idle connections never keep a host out for long, and the count
// is high enough that a host's own connections, made one after another, are never the oldest.
constexpr size_t kMaxUnidentified = 64;
constexpr std::chrono::milliseconds kIdentifyWithin(5000);
// The pump's longest wait in Device::Read, so that it notices promptly that
// the host went away or the server stops.
constexpr uint32_t kReadSliceMs = 100;
// How long the server looks for the confirmation of an offer it announced
// before it goes back to waiting for anything.
constexpr std::chrono::microseconds kConfirmSpin{200};

[[noreturn]] void Fail(int cause, const std::string& what) {
  throw std::system_error(cause, std::generic_category(), what);
}

}  // namespace

Server::Server(Device& device, const Publication& publication)
    : device_(device), onTaken_(publication.onTaken) {
  if (!stop_.valid()) Fail(errno, "cannot make the server's wake-up");
  if (!publication.directory.empty()) {
    unixListener_ = PublishUnixSocket(publication.directory, publication.name, &path_);
  }
  if (publication.tcpPort) {
    std::string error;
    tcpListener_ = net::ListenOnLoopback(*publication.tcpPort, &tcpPort_, &error);
    if (!tcpListener_.valid()) {
      if (!path_.empty()) WithdrawUnixSocket(path_);
      Fail(EADDRNOTAVAIL,
           "cannot listen on 127.0.0.1:" + std::to_string(*publication.tcpPort) + ": " + error);
    }
  }
  connections_ = std::thread(&Server::ServeConnections, this);
  pump_ = std::thread(&Server::PumpInTransfers, this);
}

#ifndef _WIN32
Server::Server(Device& device, const std::string& directory, const std::string& name)
    : Server(device, Publication{directory, name, std::nullopt, nullptr}) {}
#endif

Server::~Server() {
  if (!path_.empty()) WithdrawUnixSocket(path_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    ShutDownSession();
  }
  inChanged_.notify_all();
  stop_.Signal();
  device_.WakeReaders();
  connections_.join();
  pump_.join();
  EndSession();
}

void Server::ServeConnections() {
  enum class Source { kStop, kUnix, kTcp, kControl, kOut, kUnidentified };
  std::vector<net::PollEntry> entries;
  std::vector<Source> sources;
  const auto watch = [&](const net::Socket& socket, Source source) {
    if (!socket.valid()) return;
    entries.push_back(net::Watch(socket.get(), POLLIN));
    sources.push_back(source);
  };
  for (;;) {
    entries.clear();
    sources.clear();
    entries.push_back(net::Watch(stop_.handle(), POLLIN));
    sources.push_back(Source::kStop);
    watch(unixListener_, Source::kUnix);
    watch(tcpListener_, Source::kTcp);
    watch(control_.socket(), Source::kControl);
    watch(out_.socket(), Source::kOut);
    for (const Unidentified& pending : unidentified_) {
      watch(pending.connection.socket(), Source::kUnidentified);
    }
    if (net::Poll(entries.data(), entries.size(), UntilFirstDeadline()) < 0) return;
    if (entries[0].revents != 0) return;
    // The unidentified ones from the back, so that the indices of the ones
    // not yet served hold.
    const size_t firstUnidentified = entries.size() - unidentified_.size();
    for (size_t i = entries.size(); i-- > firstUnidentified;) {
      if (entries[i].revents == 0) continue;
      const auto at = unidentified_.begin() + static_cast<std::ptrdiff_t>(i - firstUnidentified);
      Unidentified pending = std::move(*at);
      unidentified_.erase(at);
      if (!ServeFirstMessage(pending.connection)) unidentified_.push_back(std::move(pending));
    }
    DropSilentConnections();
    for (size_t i = 1; i < firstUnidentified; ++i) {
      if (entries[i].revents == 0) continue;
      switch (sources[i]) {
        case Source::kUnix:
          Accept(unixListener_, Connection::Framing::kPackets);
          break;
        case Source::kTcp:
          Accept(tcpListener_, Connection::Framing::kStream);
          break;
        case Source::kControl:
          if (control_.valid()) ServeControl();
          break;
        case Source::kOut:
          if (out_.valid()) ServeOut();
          break;
        case Source::kStop:
        case Source::kUnidentified:
          break;
      }
    }
  }
}

void Server::Accept(const net::Socket& listener, Connection::Framing framing) {
  net::Socket accepted = net::Accept(listener);
  if (!accepted.valid()) return;
  if (unidentified_.size() >= kMaxUnidentified) {
    const auto oldest = std::min_element(
        unidentified_.begin(), unidentified_.end(),
        [](const Unidentified& a, const Unidentified& b) { return a.deadline < b.deadline; });
    unidentified_.erase(oldest);
  }
  unidentified_.push_back({Connection(std::move(accepted), framing),
                           std::chrono::steady_clock::now() + kIdentifyWithin});
}

// Milliseconds until the first unidentified connection's time is up, rounded up.
int Server::UntilFirstDeadline() const {
  if (unidentified_.empty()) return net::kNoLimit;
  auto first = unidentified_.front().deadline;
  for (const Unidentified& pending : unidentified_) first = std::min(first, pending.deadline);
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(first - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

void Server::DropSilentConnections() {
  const auto now = std::chrono::steady_clock::now();
  unidentified_.erase(
      std::remove_if(unidentified_.begin(), unidentified_.end(),
                     [now](const Unidentified& pending) { return pending.deadline <= now; }),
      unidentified_.end());
}

// False while the first message has not yet come whole.
bool Server::ServeFirstMessage(Connection& connection) {
  const uint8_t* message = nullptr;
  size_t size = 0;
  switch (connection.Next(&message, &size)) {
    case Connection::Got::kNothing:
      return false;
    case Connection::Got::kClosed:
      return true;
    case Connection::Got::kMessage:
      break;
  }
  if (size == 1 && message[0] == platform::transport::kHello) {
    ServeHello(std::move(connection));
  } else {
    ServeAttach(std::move(connection), message, size);
  }
  return true;
}

void Server::ServeHello(Connection connection) {
  // A host that closes and opens again at once may be heard before its
  // closing is: look again before refusing it.
  if (control_.valid() && net::PeerGone(control_.socket())) EndSessionTheHostClosed();
  const uint32_t status = control_.valid() ? kErrorAccessDenied : device_.Open();
  uint8_t reply[platform::transport::kHelloReplySize];
  PutU32(reply, status);
  PutU32(reply + kWordSize, status == 0 ? ++session_ : 0);
  if (!Reply(connection, reply, sizeof reply) || status != 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    control_ = std::move(connection);
  }
  // A stream may already hold the host's next request.
  ServeControl();
}

void Server::ServeAttach(Connection connection, const uint8_t* message, size_t size) {
  platform::transport::AttachRequest request;
  const bool valid = platform::transport::ParseAttach(message, size, &request) &&
                     control_.valid() && request.session == session_ &&
                     (request.pipe == platform::transport::kOutPipe ||
                      request.pipe == platform::transport::kInPipe);
  if (!valid) {
    ReplyStatus(connection, kErrorGenFailure);
    return;
  }
  if (!ReplyStatus(connection, 0)) return;
  if (request.pipe == platform::transport::kOutPipe) {
    // A confirmation still unread on the connection this one replaces is
    // carried out first, as at the host's closing.
    if (out_.valid()) ServeOut();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      out_ = std::move(connection);
      offeredSequence_.reset();
    }
    ServeOut();
  } else {
    std::lock_guard<std::mutex> lock(mutex_);
    // The pump holds the old one until it notices that it was shut down.
    if (in_) net::ShutDown(in_->socket());
    in_ = std::make_shared<Connection>(std::move(connection));
    handedIn_ = in_;
    inChanged_.notify_all();
  }
}

void Server::ServeControl() {
  for (;;) {
    const uint8_t* message = nullptr;
    size_t size = 0;
    switch (control_.Next(&message, &size)) {
      case Connection::Got::kNothing:
        return;
      case Connection::Got::kClosed:
        EndSessionTheHostClosed();
        return;
      case Connection::Got::kMessage:
        break;
    }
    platform::transport::PolicyRequest policy;
    uint32_t status = kErrorInvalidParameter;
    if (size == 1 && message[0] == platform::transport::kInitialize) {
      status = device_.Initialize();
    } else if (platform::transport::ParsePolicyRequest(message, size, &policy)) {
      const std::vector<uint8_t> value(policy.value, policy.value + policy.length);
      status = device_.SetPipePolicy(policy.pipe, policy.policy, value) ? 0 : kErrorGenFailure;
    }
    ReplyStatus(control_, status);
  }
}

void Server::ServeOut() {
  for (;;) {
    const uint8_t* message = nullptr;
    size_t size = 0;
    switch (out_.Next(&message, &size)) {
      case Connection::Got::kNothing:
        // The host confirms an announced offer at once: waiting for that
        // here rather than in the next poll keeps a wake-up off the path of
        // every command.
        if (offeredSequence_ && Clock::now() < confirmAwaitedUntil_) {
          std::this_thread::yield();
          break;
        }
        return;
      case Connection::Got::kClosed: {
        std::lock_guard<std::mutex> lock(mutex_);
        out_ = Connection();
        offeredSequence_.reset();
        return;
      }
      case Connection::Got::kMessage:
        HandOver(message, size);
        break;
    }
  }
}

// The device's side of the two-phase hand-over: an offer is announced,
// unless the device refuses it (then the host's write times out); only its
// confirmation carries it out, and any other message drops it.
void Server::HandOver(const uint8_t* message, size_t size) {
  platform::transport::OutMessage parsed;
  const bool wellFormed = platform::transport::ParseOutMessage(message, size, &parsed);
  const std::optional<uint32_t> offered = std::exchange(offeredSequence_, std::nullopt);
  if (!wellFormed) return;
  if (parsed.kind == platform::transport::kConfirm) {
    if (offered != parsed.sequence) return;
    if (device_.Write(offered_.data(), offered_.size()) && onTaken_) {
      onTaken_(offered_.data(), offered_.size());
    }
    return;
  }
  if (!device_.OfferWrite()) return;
  offered_.assign(parsed.frame, parsed.frame + parsed.length);
  offeredSequence_ = parsed.sequence;
  uint8_t announcement[kWordSize];
  PutU32(announcement, parsed.sequence);
  Reply(out_, announcement, sizeof announcement);
  confirmAwaitedUntil_ = Clock::now() + kConfirmSpin;
}

bool Server::Reply(Connection& connection, const uint8_t* message, size_t size) {
  const uint32_t failed = connection.Send(message, size, 1, [&](bool) -> uint32_t {
    net::PollEntry entries[] = {net::Watch(connection.socket().get(), POLLOUT),
                                net::Watch(stop_.handle(), POLLIN)};
    if (net::Poll(entries, 2, net::kNoLimit) < 0 || entries[1].revents != 0) return 1;
    return 0;
  });
  return failed == 0;
}

bool Server::ReplyStatus(Connection& connection, uint32_t status) {
  uint8_t reply[kWordSize];
  PutU32(reply, status);
  return Reply(connection, reply, sizeof reply);
}

void Server::ShutDownSession() {
  for (const Connection* connection : {&control_, &out_, in_.get()}) {
    if (connection != nullptr) net::ShutDown(connection->socket());
  }
}

// A confirmation the host sent before it closed may not have been read yet:
// for the host that transfer is carried out, so it reaches the device.
void Server::EndSessionTheHostClosed() {
  if (out_.valid()) ServeOut();
  EndSession();
}

void Server::EndSession() {
  std::lock_guard<std::mutex> lock(mutex_);
  ShutDownSession();
  control_ = Connection();
  out_ = Connection();
  in_.reset();
  handedIn_.reset();
  offeredSequence_.reset();
}

void Server::PumpInTransfers() {
  std::shared_ptr<Connection> in;
  // A transfer read while the host's connection was going away is kept for
  // the next connection, as the device's FIFO would keep it: it may well be
  // the answer to the first request of a host that just opened the device.
  std::optional<InTransfer> held;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      inChanged_.wait(lock, [&] { return stopping_ || handedIn_ || in; });
      if (stopping_) return;
      if (handedIn_) in = std::move(handedIn_);
    }
    if (held) {
      if (SendInTransfer(*in, *held)) {
        held.reset();
      } else {
        in.reset();
      }
      continue;
    }
    InTransfer transfer;
    switch (device_.Read(&transfer, kReadSliceMs)) {
      case Device::ReadResult::Transfer:
        held = std::move(transfer);
        break;
      case Device::ReadResult::Timeout:
        if (net::PeerGone(in->socket())) in.reset();
        break;
      case Device::ReadResult::Disconnected: {
        std::lock_guard<std::mutex> lock(mutex_);
        ShutDownSession();
        in.reset();
        break;
      }
    }
  }
}

bool Server::SendInTransfer(Connection& connection, const InTransfer& transfer) {
  const size_t length =
      transfer.status != 0 ? 0 : std::min(transfer.bytes.size(), platform::transport::kMaxTransfer);
  std::vector<uint8_t> message(kWordSize + length);
  PutU32(message.data(), transfer.status);
  std::copy(transfer.bytes.begin(), transfer.bytes.begin() + static_cast<std::ptrdiff_t>(length),
            message.begin() + kWordSize);
  return Reply(connection, message.data(), message.size());
}

}  // namespace emulator
