// The device side of the seam on POSIX: the "device" is an emulator's socket
// (platform/transport/wire.h has the messages). Each bulk pipe has a connection of
// its own; the control connection is watched by every transfer, so a device
// that goes away ends a transfer in progress at once.
#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/emulator_backend.h"
#include "platform/posix/socket_io.h"
#include "platform/posix/wide_text.h"
#include "platform/transport/wire.h"

namespace platform::emulator_backend {

using transport::Deadline;
using transport::GetU32;
using transport::kInPipe;
using transport::kOutPipe;
using transport::kWordSize;
using transport::UniqueFd;

namespace {

using transport::kErrorAccessDenied;
using transport::kErrorInvalidParameter;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorFilenameTooLong = 206;

// An emulator answers control requests at once; one that stays silent this
// long is taken for hung.
constexpr uint32_t kControlReplyMs = 5000;
constexpr std::chrono::microseconds kAnnouncementSpin{100};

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

bool IsConnectionLoss(int cause) {
  return cause == ECONNRESET || cause == EPIPE || cause == ENOTCONN;
}

struct Pipe {
  UniqueFd socket;
  UniqueFd abort = transport::MakeEvent();  // signalled by AbortPipe
  std::atomic<uint32_t> timeoutMs{0};
  std::mutex mutex;
  int transfers = 0;  // in progress; guarded by mutex
};

// One control request and its reply. After a silent emulator the connection
// cannot be trusted to pair replies with requests again, so it is shut down.
uint32_t Exchange(int control, const uint8_t* request, size_t size, uint8_t* reply,
                  size_t replySize) {
  if (!transport::SendMessage(control, request, size)) {
    return IsConnectionLoss(errno) ? kErrorDeviceNotConnected : kErrorGenFailure;
  }
  pollfd watched{control, POLLIN, 0};
  int ready = transport::PollUntil(&watched, 1, Deadline(kControlReplyMs));
  if (ready == 0) {
    shutdown(control, SHUT_RDWR);
    return kErrorSemTimeout;
  }
  if (ready < 0) return kErrorGenFailure;
  ssize_t received = transport::ReceiveMessage(control, reply, replySize, MSG_DONTWAIT);
  if (received <= 0) return kErrorDeviceNotConnected;
  if (static_cast<size_t>(received) != replySize) return kErrorGenFailure;
  return 0;
}

}  // namespace

struct DeviceFile {
  std::string path;
  UniqueFd control;
  uint32_t session = 0;
  std::mutex mutex;  // one control request and its reply at a time

  uint32_t Request(const uint8_t* request, size_t size) {
    uint8_t reply[kWordSize];
    std::lock_guard<std::mutex> lock(mutex);
    uint32_t result = Exchange(control.get(), request, size, reply, sizeof reply);
    return result != 0 ? result : GetU32(reply);
  }
};

struct UsbInterface {
  explicit UsbInterface(DeviceFile& owner) : device(owner) {}

  DeviceFile& device;
  Pipe out;
  Pipe in;
  std::atomic<bool> disconnected{false};
  std::atomic<uint32_t> lastSequence{0};

  Pipe* Find(uint8_t pipe) {
    if (pipe == kOutPipe) return &out;
    if (pipe == kInPipe) return &in;
    return nullptr;
  }

  // Once the device is gone it stays gone for this handle.
  uint32_t Lost() {
    disconnected = true;
    return kErrorDeviceNotConnected;
  }
};

namespace {

// Marks a transfer in progress, so that AbortPipe reaches it and no later one.
class PendingTransfer {
 public:
  explicit PendingTransfer(Pipe& pipe) : pipe_(pipe) {
    std::lock_guard<std::mutex> lock(pipe_.mutex);
    ++pipe_.transfers;
  }
  ~PendingTransfer() {
    std::lock_guard<std::mutex> lock(pipe_.mutex);
    if (--pipe_.transfers == 0) transport::DrainEvent(pipe_.abort.get());
  }
  PendingTransfer(const PendingTransfer&) = delete;
  PendingTransfer& operator=(const PendingTransfer&) = delete;

 private:
  Pipe& pipe_;
};

// Waits until the pipe's connection is ready for `events`. 0 when it is,
// otherwise the transfer's result.
uint32_t WaitReady(UsbInterface& usb, Pipe& pipe, short events, const Deadline& deadline) {
  pollfd fds[] = {
      {pipe.socket.get(), events, 0},
      {pipe.abort.get(), POLLIN, 0},
      {usb.device.control.get(), 0, 0},  // hang-up only
  };
  int ready = transport::PollUntil(fds, 3, deadline);
  if (ready < 0) return kErrorGenFailure;
  if (ready == 0) return kErrorSemTimeout;
  if (fds[2].revents != 0 || (fds[0].revents & (POLLHUP | POLLERR)) != 0) return usb.Lost();
  if (fds[1].revents != 0) return kErrorOperationAborted;
  return 0;
}

UniqueFd AttachPipe(const DeviceFile& device, uint8_t pipe, uint32_t* error) {
  UniqueFd socket = transport::ConnectSocket(device.path);
  if (!socket.valid()) {
    *error = ErrorFromConnect(errno);
    return socket;
  }
  uint8_t request[transport::kAttachSize];
  transport::PackAttach({pipe, device.session}, request);
  uint8_t reply[kWordSize];
  uint32_t result = Exchange(socket.get(), request, sizeof request, reply, sizeof reply);
  if (result == 0) result = GetU32(reply);
  if (result != 0) {
    *error = result;
    socket.reset();
  }
  return socket;
}

// One message on the OUT connection, sent whole (a packet is never cut) or
// not at all before the deadline.
uint32_t SendOut(UsbInterface& usb, iovec* parts, size_t count, const Deadline& deadline) {
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = count;
  for (;;) {
    if (uint32_t waited = WaitReady(usb, usb.out, POLLOUT, deadline)) return waited;
    if (sendmsg(usb.out.socket.get(), &message, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return 0;
    if (IsConnectionLoss(errno)) return usb.Lost();
    if (errno != EAGAIN && errno != EINTR) return kErrorGenFailure;
  }
}

uint32_t Offer(UsbInterface& usb, uint32_t sequence, const uint8_t* data, uint32_t length,
               const Deadline& deadline) {
  uint8_t header[transport::kOutHeaderSize];
  transport::PackOutHeader(transport::kOffer, sequence, header);
  iovec parts[] = {{header, sizeof header}, {const_cast<uint8_t*>(data), length}};
  return SendOut(usb, parts, 2, deadline);
}

// Announcements of earlier offers that timed out may still arrive; only the
// one carrying this offer's sequence number counts.
uint32_t AwaitAnnouncement(UsbInterface& usb, uint32_t sequence, const Deadline& deadline) {
  // The emulator announces at once: looking for it briefly before sleeping
  // keeps a wake-up off the path of every command.
  const auto spinUntil = std::chrono::steady_clock::now() + kAnnouncementSpin;
  for (;;) {
    if (std::chrono::steady_clock::now() < spinUntil && !usb.disconnected) {
      std::this_thread::yield();
    } else if (uint32_t waited = WaitReady(usb, usb.out, POLLIN, deadline)) {
      return waited;
    }
    uint8_t announcement[2 * kWordSize];
    ssize_t received = transport::ReceiveMessage(usb.out.socket.get(), announcement,
                                                 sizeof announcement, MSG_DONTWAIT);
    if (received == 0 || (received < 0 && IsConnectionLoss(errno))) return usb.Lost();
    if (received < 0 && errno != EAGAIN && errno != EINTR) return kErrorGenFailure;
    if (received == static_cast<ssize_t>(kWordSize) && GetU32(announcement) == sequence) return 0;
  }
}

// Once this is sent the device carries the frame out; an expired deadline
// before it leaves the frame with the device, which drops it.
uint32_t Confirm(UsbInterface& usb, uint32_t sequence, const Deadline& deadline) {
  uint8_t confirm[transport::kOutHeaderSize];
  transport::PackOutHeader(transport::kConfirm, sequence, confirm);
  iovec part{confirm, sizeof confirm};
  return SendOut(usb, &part, 1, deadline);
}

}  // namespace

DeviceHandle OpenDevice(const wchar_t* path, uint32_t* error) {
  auto device = std::make_unique<DeviceFile>();
  device->path = Narrow(path);
  device->control = transport::ConnectSocket(device->path);
  if (!device->control.valid()) {
    *error = ErrorFromConnect(errno);
    return nullptr;
  }
  const uint8_t hello = transport::kHello;
  uint8_t reply[transport::kHelloReplySize];
  uint32_t result = Exchange(device->control.get(), &hello, 1, reply, sizeof reply);
  if (result == 0) result = GetU32(reply);
  if (result != 0) {
    *error = result;
    return nullptr;
  }
  device->session = GetU32(reply + kWordSize);
  return device.release();
}

UsbHandle InitializeUsb(DeviceHandle device, uint32_t* error) {
  if (device == nullptr) {
    *error = kErrorInvalidHandle;
    return nullptr;
  }
  const uint8_t request = transport::kInitialize;
  if (uint32_t result = device->Request(&request, 1)) {
    *error = result;
    return nullptr;
  }
  auto usb = std::make_unique<UsbInterface>(*device);
  for (Pipe* pipe : {&usb->out, &usb->in}) {
    if (!pipe->abort.valid()) {
      *error = kErrorGenFailure;
      return nullptr;
    }
  }
  usb->out.socket = AttachPipe(*device, kOutPipe, error);
  if (!usb->out.socket.valid()) return nullptr;
  usb->in.socket = AttachPipe(*device, kInPipe, error);
  if (!usb->in.socket.valid()) return nullptr;
  return usb.release();
}

bool SetPipePolicy(UsbHandle usb, uint8_t pipe, uint32_t policy, uint32_t length,
                   const void* value) {
  if (usb == nullptr || length > transport::kMaxPolicyValue || (length > 0 && value == nullptr)) {
    return false;
  }
  uint8_t request[transport::kMaxRequest];
  size_t size = transport::PackPolicyRequest(
      {pipe, policy, static_cast<const uint8_t*>(value), length}, request);
  if (usb->device.Request(request, size) != 0) return false;
  Pipe* local = usb->Find(pipe);
  if (local != nullptr && policy == kPipeTransferTimeout && length == sizeof(uint32_t)) {
    uint32_t timeoutMs = 0;
    std::memcpy(&timeoutMs, value, sizeof timeoutMs);
    local->timeoutMs = timeoutMs;
  }
  return true;
}

uint32_t WritePipe(UsbHandle usb, uint8_t pipe, const uint8_t* data, uint32_t length,
                   uint32_t* transferred) {
  *transferred = 0;
  if (usb == nullptr || pipe != kOutPipe || length > transport::kMaxTransfer) {
    return kErrorInvalidParameter;
  }
  if (usb->disconnected) return kErrorDeviceNotConnected;
  PendingTransfer pending(usb->out);
  Deadline deadline(usb->out.timeoutMs);
  const uint32_t sequence = ++usb->lastSequence;
  if (uint32_t offered = Offer(*usb, sequence, data, length, deadline)) return offered;
  if (uint32_t held = AwaitAnnouncement(*usb, sequence, deadline)) return held;
  if (uint32_t confirmed = Confirm(*usb, sequence, deadline)) return confirmed;
  *transferred = length;
  return 0;
}

uint32_t ReadPipe(UsbHandle usb, uint8_t pipe, uint8_t* buffer, uint32_t capacity,
                  uint32_t* transferred) {
  *transferred = 0;
  if (usb == nullptr || pipe != kInPipe) return kErrorInvalidParameter;
  if (usb->disconnected) return kErrorDeviceNotConnected;
  PendingTransfer pending(usb->in);
  Deadline deadline(usb->in.timeoutMs);
  for (;;) {
    if (uint32_t waited = WaitReady(*usb, usb->in, POLLIN, deadline)) return waited;
    // The status word lands apart and the bytes straight in the caller's
    // buffer; what does not fit is dropped, as a short USB read drops it.
    uint8_t status[kWordSize];
    iovec parts[] = {{status, sizeof status}, {buffer, capacity}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    ssize_t received = recvmsg(usb->in.socket.get(), &message, MSG_DONTWAIT);
    if (received == 0 || (received < 0 && IsConnectionLoss(errno))) return usb->Lost();
    if (received < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return kErrorGenFailure;
    }
    if (static_cast<size_t>(received) < kWordSize) return kErrorGenFailure;
    if (uint32_t code = GetU32(status)) return code;
    *transferred = static_cast<uint32_t>(static_cast<size_t>(received) - kWordSize);
    return 0;
  }
}

void AbortPipe(UsbHandle usb, uint8_t pipe) {
  Pipe* target = usb != nullptr ? usb->Find(pipe) : nullptr;
  if (target == nullptr) return;
  std::lock_guard<std::mutex> lock(target->mutex);
  if (target->transfers > 0) transport::SignalEvent(target->abort.get());
}

void FreeUsb(UsbHandle usb) { delete usb; }

void CloseDevice(DeviceHandle device) { delete device; }

}  // namespace platform::emulator_backend
