#include "floor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "frames.h"
#include "instruments.h"

namespace bench {
namespace {

using namespace frames;

constexpr int kPipeTimeoutMs = 200;  // the library's on both pipes
// The emulator answers the opening's messages at once; this only keeps a hung one from
// hanging the benchmark.
constexpr int kOpeningReplyMs = 5000;
constexpr int kTopPriority = -20;  // where the library puts its reader thread
constexpr size_t kLongestOutTransfer = 2048;

// The results of a read, as the library's transfers report them.
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorOperationAborted = 995;
constexpr uint32_t kErrorDeviceNotConnected = 1167;
constexpr uint32_t kErrorTimeout = 1460;

Fd Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) throw MeasurementError("socket path too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  Fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  int connected = -1;
  do {
    connected = connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    throw MeasurementError("the floor cannot connect to " + path + ": " + std::strerror(errno));
  }
  return fd;
}

// One message of the opening and its reply, whose status must be 0.
void Exchange(int fd, const uint8_t* request, size_t size, uint8_t* reply, size_t replySize) {
  pollfd ready{fd, POLLIN, 0};
  if (send(fd, request, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size) ||
      poll(&ready, 1, kOpeningReplyMs) != 1 ||
      recv(fd, reply, replySize, MSG_DONTWAIT) != static_cast<ssize_t>(replySize)) {
    throw MeasurementError("the floor's opening of the device got no reply");
  }
  if (const uint32_t status = GetLe32(reply)) {
    throw MeasurementError("the device refused the floor's opening (status " +
                           std::to_string(status) + ")");
  }
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) close(fd_);
}

FloorLine::FloorLine(std::string path, std::string text)
    : path_(std::move(path)), text_(std::move(text)) {}

void FloorLine::Append() const {
  const int file = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (file < 0) return;
  if (write(file, text_.data(), text_.size()) < 0) {
    // The line is lost, as the library's would be: nothing to do.
  }
  close(file);
}

void FloorLine::Remove() const { unlink(path_.c_str()); }

OutPipe::OutPipe(emulator::Device& device) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    throw MeasurementError("the floor cannot make its OUT pipe");
  }
  host_ = Fd(ends[0]);
  device_ = Fd(ends[1]);
  // The write's time-out, as the pipe's policy gives the library's.
  const timeval timeout{0, static_cast<suseconds_t>(kPipeTimeoutMs) * 1000};
  setsockopt(host_.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  thread_ = std::thread(&OutPipe::Serve, this, std::ref(device));
}

OutPipe::~OutPipe() {
  shutdown(host_.get(), SHUT_RDWR);
  thread_.join();
}

void OutPipe::Serve(emulator::Device& device) {
  uint8_t transfer[kLongestOutTransfer];
  for (;;) {
    const ssize_t received = recv(device_.get(), transfer, sizeof transfer, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return;
    device.Write(transfer, static_cast<size_t>(received));
  }
}

Floor::Floor(const std::string& serverPath, emulator::Device& device)
    : control_(Connect(serverPath)), abort_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), out_(device) {
  uint8_t hello[kHelloReplySize];
  Exchange(control_.get(), &kHello, 1, hello, sizeof hello);
  in_ = Connect(serverPath);
  uint8_t attach[kAttachSize] = {kAttachPipe, kInPipe};
  std::memcpy(attach + 2, hello + kStatusSize, 4);  // the session, as the device gave it
  uint8_t status[kStatusSize];
  Exchange(in_.get(), attach, sizeof attach, status, sizeof status);
  if (abort_.get() < 0) throw MeasurementError("the floor cannot make its abort event");
}

Floor::~Floor() { StopReading(); }

void Floor::StartReading(Function function, void* context) {
  reader_ = std::thread(&Floor::Read, this, function, context);
}

void Floor::StopReading() {
  if (!reader_.joinable()) return;
  const uint64_t one = 1;
  if (write(abort_.get(), &one, sizeof one) != sizeof one) return;
  reader_.join();
  uint64_t count = 0;
  if (read(abort_.get(), &count, sizeof count) < 0) {
    // Nothing was signalled after all: nothing to drain.
  }
}

void Floor::Read(Function function, void* context) {
  threads::Join(Side::kFloor);
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kTopPriority);
  uint8_t frame[kFrameSize] = {};
  for (;;) {
    const uint32_t result = ReadFrame(frame);
    if (result == kErrorOperationAborted) return;
    if (result == kErrorTimeout) continue;
    function(context, frame, result, result == 0 ? NowNs() : 0);
  }
}

uint32_t Floor::ReadFrame(uint8_t* frame) {
  pollfd watched[] = {{in_.get(), POLLIN, 0}, {abort_.get(), POLLIN, 0}};
  const int ready = poll(watched, 2, kPipeTimeoutMs);
  if (ready == 0 || (ready < 0 && errno == EINTR)) return kErrorTimeout;
  if (ready < 0) return kErrorGenFailure;
  if (watched[1].revents != 0) return kErrorOperationAborted;
  if ((watched[0].revents & (POLLHUP | POLLERR)) != 0) return kErrorDeviceNotConnected;
  uint8_t status[kStatusSize];
  iovec parts[] = {{status, sizeof status}, {frame, kFrameSize}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  const ssize_t received = recvmsg(in_.get(), &message, MSG_DONTWAIT);
  if (received == 0) return kErrorDeviceNotConnected;
  if (received < static_cast<ssize_t>(kStatusSize)) {
    return received < 0 && errno == EAGAIN ? kErrorTimeout : kErrorGenFailure;
  }
  return GetLe32(status);
}

bool Floor::Command() {
  uint8_t frame[kFrameSize];
  PackGetVrModeRequest(frame);
  if (send(out_.host(), frame, sizeof frame, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof frame)) {
    return false;
  }
  for (;;) {
    if (ReadFrame(frame) != 0) return false;
    if (FrameType(frame) == kTypeResponse) {
      return frame[kBodyOffset] == static_cast<uint8_t>(~kGetVrMode);
    }
  }
}

}  // namespace bench
