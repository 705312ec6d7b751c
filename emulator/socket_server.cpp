// Two threads serve the host: the connection thread accepts connections and
// answers control requests and OUT transfers; the pump moves the device's IN
// transfers to the host, since Device::Read blocks.
#include "emulator/socket_server.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/platform.h"

namespace emulator {
namespace {

using platform::transport::kWordSize;
using platform::transport::PutU32;

using platform::kErrorGenFailure;
using platform::transport::kErrorAccessDenied;
using platform::transport::kErrorInvalidParameter;

// Hosts that have connected but not yet said who they are.
constexpr size_t kMaxUnidentified = 8;
// The pump's longest wait in Device::Read, so that it notices promptly that
// the host went away or the server stops.
constexpr uint32_t kReadSliceMs = 100;

[[noreturn]] void Fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void MakeDirectories(const std::string& directory) {
  for (size_t slash = directory.find('/', 1); slash != std::string::npos;
       slash = directory.find('/', slash + 1)) {
    const std::string parent = directory.substr(0, slash);
    if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) Fail("cannot create " + parent);
  }
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) Fail("cannot create " + directory);
}

// A socket left by an emulator that died is taken over; one that still
// answers belongs to a running emulator. Anything else is left alone, and
// binding then fails.
void ClaimSocketPath(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return;
  if (platform::transport::ConnectSocket(path).valid()) {
    errno = EADDRINUSE;
    Fail(path + " is served by another emulator");
  }
  if (errno == ECONNREFUSED) unlink(path.c_str());
}

void SendStatus(int connection, uint32_t status) {
  uint8_t reply[kWordSize];
  PutU32(reply, status);
  platform::transport::SendMessage(connection, reply, sizeof reply, MSG_DONTWAIT);
}

}  // namespace

Server::Server(Device& device, const std::string& directory, const std::string& name)
    : device_(device),
      path_(directory + "/" + name),
      stop_(platform::transport::MakeEvent()),
      outMessage_(kWordSize + platform::transport::kMaxTransfer) {
  sockaddr_un address{};
  if (!platform::transport::MakeAddress(path_, &address)) {
    errno = ENAMETOOLONG;
    Fail(path_);
  }
  if (!stop_.valid()) Fail("eventfd");
  MakeDirectories(directory);
  ClaimSocketPath(path_);
  listener_.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!listener_.valid()) Fail("socket");
  if (bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    Fail("cannot bind " + path_);
  }
  if (listen(listener_.get(), 16) != 0) Fail("cannot listen on " + path_);
  connections_ = std::thread(&Server::ServeConnections, this);
  pump_ = std::thread(&Server::PumpInTransfers, this);
}

Server::~Server() {
  unlink(path_.c_str());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  inChanged_.notify_all();
  platform::transport::SignalEvent(stop_.get());
  device_.WakeReaders();
  connections_.join();
  pump_.join();
  EndSession();
}

void Server::ServeConnections() {
  std::vector<pollfd> fds;
  for (;;) {
    fds.assign({{stop_.get(), POLLIN, 0},
                {listener_.get(), POLLIN, 0},
                {control_.get(), POLLIN, 0},  // poll skips the fds that are -1
                {out_.get(), POLLIN, 0}});
    for (const UniqueFd& connection : unidentified_) fds.push_back({connection.get(), POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if (fds[2].revents != 0 && control_.valid()) ServeControl();
    if (fds[3].revents != 0 && out_.valid()) ServeOut();
    // From the back, so that the indices of the ones not yet served hold.
    for (size_t i = unidentified_.size(); i-- > 0;) {
      if (fds[4 + i].revents == 0) continue;
      UniqueFd connection = std::move(unidentified_[i]);
      unidentified_.erase(unidentified_.begin() + static_cast<std::ptrdiff_t>(i));
      ServeFirstMessage(std::move(connection));
    }
    if (fds[1].revents != 0) Accept();
  }
}

void Server::Accept() {
  UniqueFd connection(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (connection.valid() && unidentified_.size() < kMaxUnidentified) {
    unidentified_.push_back(std::move(connection));
  }
}

void Server::ServeFirstMessage(UniqueFd connection) {
  uint8_t message[platform::transport::kMaxRequest];
  ssize_t size =
      platform::transport::ReceiveMessage(connection.get(), message, sizeof message, MSG_DONTWAIT);
  if (size < 0 && errno == EAGAIN) {
    unidentified_.push_back(std::move(connection));
    return;
  }
  if (size == 1 && message[0] == platform::transport::kHello) {
    ServeHello(std::move(connection));
  } else if (size > 0) {
    ServeAttach(std::move(connection), message, static_cast<size_t>(size));
  }
}

void Server::ServeHello(UniqueFd connection) {
  // A host that closes and opens again at once may be heard before its
  // closing is: look again before refusing it.
  if (control_.valid() && platform::transport::PeerGone(control_.get())) EndSession();
  uint32_t status = control_.valid() ? kErrorAccessDenied : device_.Open();
  uint8_t reply[platform::transport::kHelloReplySize];
  PutU32(reply, status);
  PutU32(reply + kWordSize, status == 0 ? ++session_ : 0);
  platform::transport::SendMessage(connection.get(), reply, sizeof reply, MSG_DONTWAIT);
  if (status == 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    control_ = std::move(connection);
  }
}

void Server::ServeAttach(UniqueFd connection, const uint8_t* message, size_t size) {
  platform::transport::AttachRequest request;
  const bool valid = platform::transport::ParseAttach(message, size, &request) &&
                     control_.valid() && request.session == session_ &&
                     (request.pipe == platform::transport::kOutPipe ||
                      request.pipe == platform::transport::kInPipe);
  if (!valid) {
    SendStatus(connection.get(), kErrorGenFailure);
    return;
  }
  SendStatus(connection.get(), 0);
  std::lock_guard<std::mutex> lock(mutex_);
  if (request.pipe == platform::transport::kOutPipe) {
    out_ = std::move(connection);
  } else {
    // The pump keeps a copy of its own; shutting the old socket down tells
    // the pump, which may be using it, to let go of it.
    if (in_.valid()) shutdown(in_.get(), SHUT_RDWR);
    in_ = std::move(connection);
    handedIn_.reset(fcntl(in_.get(), F_DUPFD_CLOEXEC, 0));
    inChanged_.notify_all();
  }
}

void Server::ServeControl() {
  uint8_t message[platform::transport::kMaxRequest];
  ssize_t size =
      platform::transport::ReceiveMessage(control_.get(), message, sizeof message, MSG_DONTWAIT);
  if (size < 0 && errno == EAGAIN) return;
  if (size <= 0) {
    EndSession();
    return;
  }
  platform::transport::PolicyRequest policy;
  uint32_t status = kErrorInvalidParameter;
  if (size == 1 && message[0] == platform::transport::kInitialize) {
    status = device_.Initialize();
  } else if (platform::transport::ParsePolicyRequest(message, static_cast<size_t>(size), &policy)) {
    const std::vector<uint8_t> value(policy.value, policy.value + policy.length);
    status = device_.SetPipePolicy(policy.pipe, policy.policy, value) ? 0 : kErrorGenFailure;
  }
  SendStatus(control_.get(), status);
}

void Server::ServeOut() {
  ssize_t size = platform::transport::ReceiveMessage(out_.get(), outMessage_.data(),
                                                     outMessage_.size(), MSG_DONTWAIT);
  if (size < 0 && errno == EAGAIN) return;
  if (size <= 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    out_.reset();
    return;
  }
  if (static_cast<size_t>(size) < kWordSize) return;
  // A refused transfer is never acknowledged: the host's write times out.
  if (device_.Write(outMessage_.data() + kWordSize, static_cast<size_t>(size) - kWordSize)) {
    platform::transport::SendMessage(out_.get(), outMessage_.data(), kWordSize, MSG_DONTWAIT);
  }
}

void Server::ShutDownSession() {
  for (const UniqueFd* connection : {&control_, &out_, &in_}) {
    if (connection->valid()) shutdown(connection->get(), SHUT_RDWR);
  }
}

void Server::EndSession() {
  std::lock_guard<std::mutex> lock(mutex_);
  ShutDownSession();
  control_.reset();
  out_.reset();
  in_.reset();
  handedIn_.reset();
}

void Server::PumpInTransfers() {
  UniqueFd in;
  // A transfer read while the host's connection was going away is kept for
  // the next connection, as the device's FIFO would keep it: it may well be
  // the answer to the first request of a host that just opened the device.
  std::optional<InTransfer> held;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      inChanged_.wait(lock, [&] { return stopping_ || handedIn_.valid() || in.valid(); });
      if (stopping_) return;
      if (handedIn_.valid()) in = std::move(handedIn_);
    }
    if (held) {
      if (SendInTransfer(in.get(), *held)) {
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
        if (platform::transport::PeerGone(in.get())) in.reset();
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

bool Server::SendInTransfer(int connection, const InTransfer& transfer) {
  const size_t length =
      transfer.status != 0 ? 0 : std::min(transfer.bytes.size(), platform::transport::kMaxTransfer);
  std::vector<uint8_t> message(kWordSize + length);
  PutU32(message.data(), transfer.status);
  std::copy(transfer.bytes.begin(), transfer.bytes.begin() + static_cast<std::ptrdiff_t>(length),
            message.begin() + kWordSize);
  for (;;) {
    pollfd fds[] = {{connection, POLLOUT, 0}, {stop_.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0 || (fds[0].revents & (POLLHUP | POLLERR)) != 0) return false;
    if (send(connection, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) {
      return true;
    }
    if (errno != EAGAIN && errno != EINTR) return false;
  }
}

}  // namespace emulator
