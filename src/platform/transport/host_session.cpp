#include "platform/transport/host_session.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/platform.h"

namespace platform::transport {
namespace {

using Got = net::MessageConnection::Got;

// An emulator answers control requests at once; one that stays silent this
// long is taken for hung.
constexpr uint32_t kControlReplyMs = 5000;
// The emulator announces an offer at once: looking for it briefly before
// sleeping keeps a wake-up off the path of every command.
constexpr std::chrono::microseconds kAnnouncementSpin{100};

}  // namespace

// Marks a transfer in progress, so that Abort reaches it and no later one.
class HostSession::Pending {
 public:
  explicit Pending(Pipe& pipe) : pipe_(pipe) {
    std::lock_guard<std::mutex> lock(pipe_.counting);
    ++pipe_.inProgress;
  }
  ~Pending() {
    std::lock_guard<std::mutex> lock(pipe_.counting);
    if (--pipe_.inProgress == 0) pipe_.abort.Drain();
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

 private:
  Pipe& pipe_;
};

HostSession::Pipe* HostSession::Find(uint8_t pipe) {
  if (pipe == kOutPipe) return &out_;
  if (pipe == kInPipe) return &in_;
  return nullptr;
}

// Once the device is gone it stays gone for this session.
uint32_t HostSession::Lost() {
  lost_ = true;
  return kErrorDeviceNotConnected;
}

// Waits until `connection` is ready for `events`: 0 when it is, otherwise the
// result of what waits. The control connection's hang-up ends every wait, so
// a device that goes away ends a transfer in progress at once.
uint32_t HostSession::Wait(const net::MessageConnection& connection, const net::Waker* abort,
                           short events, const Deadline& deadline) {
  net::PollEntry entries[3] = {net::Watch(connection.socket().get(), events)};
  size_t count = 1;
  const bool watchesControl = &connection != &control_ && control_.valid();
  if (watchesControl) entries[count++] = net::Watch(control_.socket().get(), 0);  // hang-up only
  const size_t abortAt = count;
  if (abort != nullptr) entries[count++] = net::Watch(abort->handle(), POLLIN);
  const int ready = net::Poll(entries, count, deadline.RemainingMs());
  if (ready < 0) return kErrorGenFailure;
  if (ready == 0) return kErrorSemTimeout;
  if (watchesControl && entries[1].revents != 0) return Lost();
  if (abort != nullptr && entries[abortAt].revents != 0) return kErrorOperationAborted;
  return 0;
}

// One message on a pipe, within the deadline (or until an abort).
uint32_t HostSession::Send(Pipe& pipe, const uint8_t* message, size_t size,
                           const Deadline& deadline) {
  const uint32_t result = pipe.connection.Send(message, size, kErrorDeviceNotConnected, [&](bool) {
    return Wait(pipe.connection, &pipe.abort, POLLOUT, deadline);
  });
  return result == kErrorDeviceNotConnected ? Lost() : result;
}

// A request and its status reply on a connection of its own (Hello, Attach).
uint32_t HostSession::Exchange(net::MessageConnection& connection, const uint8_t* request,
                               size_t size, std::vector<uint8_t>* reply, const Deadline& deadline) {
  const uint32_t sent = connection.Send(request, size, kErrorDeviceNotConnected, [&](bool) {
    return Wait(connection, nullptr, POLLOUT, deadline);
  });
  if (sent != 0) return sent;
  for (;;) {
    const uint8_t* message = nullptr;
    size_t length = 0;
    switch (connection.Next(&message, &length)) {
      case Got::kMessage:
        reply->assign(message, message + length);
        return length < kWordSize ? kErrorGenFailure : GetU32(message);
      case Got::kClosed:
        return kErrorDeviceNotConnected;
      case Got::kNothing:
        break;
    }
    if (const uint32_t waited = Wait(connection, nullptr, POLLIN, deadline)) return waited;
  }
}

// A control request. The replies owed to requests that timed out come
// first, in order; while one is still owed the device is silent and nothing
// more is asked of it.
uint32_t HostSession::Request(const uint8_t* request, size_t size) {
  std::lock_guard<std::mutex> lock(controlMutex_);
  if (controlCut_) return kErrorSemTimeout;
  while (owedReplies_ > 0) {
    const uint8_t* message = nullptr;
    size_t length = 0;
    switch (control_.Next(&message, &length)) {
      case Got::kMessage:
        --owedReplies_;
        continue;
      case Got::kClosed:
        return Lost();
      case Got::kNothing:
        return kErrorSemTimeout;
    }
  }
  const Deadline deadline(kControlReplyMs);
  const uint32_t sent = control_.Send(request, size, kErrorDeviceNotConnected, [&](bool) {
    return Wait(control_, nullptr, POLLOUT, deadline);
  });
  if (sent == kErrorDeviceNotConnected) return Lost();
  if (sent != 0) {
    // Its rest would make the device answer a request nobody waits for.
    controlCut_ = control_.HoldsUnsent();
    return sent;
  }
  for (;;) {
    const uint8_t* message = nullptr;
    size_t length = 0;
    switch (control_.Next(&message, &length)) {
      case Got::kMessage:
        return length != kWordSize ? kErrorGenFailure : GetU32(message);
      case Got::kClosed:
        return Lost();
      case Got::kNothing:
        break;
    }
    if (const uint32_t waited = Wait(control_, nullptr, POLLIN, deadline)) {
      if (waited == kErrorSemTimeout) ++owedReplies_;
      return waited;
    }
  }
}

uint32_t HostSession::Open() {
  uint32_t error = 0;
  control_ = connect_(&error);
  if (!control_.valid()) return error;
  const uint8_t hello = kHello;
  std::vector<uint8_t> reply;
  const uint32_t status = Exchange(control_, &hello, 1, &reply, Deadline(kControlReplyMs));
  if (status != 0) return status;
  if (reply.size() != kHelloReplySize) return kErrorGenFailure;
  session_ = GetU32(reply.data() + kWordSize);
  return 0;
}

uint32_t HostSession::Attach(Pipe& pipe, const Deadline& deadline) {
  uint32_t error = 0;
  net::MessageConnection connection = connect_(&error);
  if (!connection.valid()) return error;
  uint8_t request[kAttachSize];
  PackAttach({pipe.number, session_}, request);
  std::vector<uint8_t> reply;
  if (const uint32_t refused = Exchange(connection, request, sizeof request, &reply, deadline)) {
    return refused;
  }
  pipe.connection = std::move(connection);
  pipe.cut = false;
  return 0;
}

uint32_t HostSession::Initialize() {
  if (!out_.abort.valid() || !in_.abort.valid()) return kErrorGenFailure;
  const uint8_t initialize = kInitialize;
  if (const uint32_t refused = Request(&initialize, 1)) return refused;
  for (Pipe* pipe : {&out_, &in_}) {
    std::lock_guard<std::mutex> lock(pipe->transfer);
    if (const uint32_t failed = Attach(*pipe, Deadline(kControlReplyMs))) return failed;
  }
  return 0;
}

uint32_t HostSession::SetPipePolicy(uint8_t pipe, uint32_t policy, const uint8_t* value,
                                    size_t length) {
  if (length > kMaxPolicyValue || (length > 0 && value == nullptr)) return kErrorInvalidParameter;
  uint8_t request[kMaxRequest];
  const size_t size = PackPolicyRequest({pipe, policy, value, length}, request);
  const uint32_t status = Request(request, size);
  Pipe* local = Find(pipe);
  if ((status == 0 || status == kErrorSemTimeout) && local != nullptr &&
      policy == kPipeTransferTimeout && length == kWordSize) {
    local->timeoutMs = GetU32(value);
  }
  return status;
}

// Announcements of earlier offers that timed out may still arrive; only the
// one carrying this offer's sequence number counts.
uint32_t HostSession::AwaitAnnouncement(uint32_t sequence, const Deadline& deadline) {
  const auto spinUntil = std::chrono::steady_clock::now() + kAnnouncementSpin;
  for (;;) {
    const uint8_t* message = nullptr;
    size_t size = 0;
    switch (out_.connection.Next(&message, &size)) {
      case Got::kMessage:
        if (size == kWordSize && GetU32(message) == sequence) return 0;
        continue;
      case Got::kClosed:
        return Lost();
      case Got::kNothing:
        break;
    }
    if (std::chrono::steady_clock::now() < spinUntil && !lost_) {
      std::this_thread::yield();
    } else if (const uint32_t waited = Wait(out_.connection, &out_.abort, POLLIN, deadline)) {
      return waited;
    }
  }
}

// The two-phase hand-over: the offer, the device's announcement that it
// holds it, and the confirmation, all within the one time-out. A write
// succeeds exactly when its confirmation went whole.
uint32_t HostSession::Write(const uint8_t* data, size_t length) {
  if (length > kMaxTransfer || (length > 0 && data == nullptr)) return kErrorInvalidParameter;
  if (lost_) return kErrorDeviceNotConnected;
  const Pending pending(out_);
  std::lock_guard<std::mutex> lock(out_.transfer);
  const Deadline deadline(out_.timeoutMs);
  if (out_.cut) {
    if (const uint32_t failed = Attach(out_, deadline)) return failed;
  }
  const uint32_t sequence = ++lastSequence_;
  offer_.resize(kOutHeaderSize + length);
  PackOutHeader(kOffer, sequence, offer_.data());
  if (length > 0) std::memcpy(offer_.data() + kOutHeaderSize, data, length);
  if (const uint32_t failed = Send(out_, offer_.data(), offer_.size(), deadline)) return failed;
  if (const uint32_t failed = AwaitAnnouncement(sequence, deadline)) return failed;
  uint8_t confirm[kOutHeaderSize];
  PackOutHeader(kConfirm, sequence, confirm);
  const uint32_t confirmed = Send(out_, confirm, sizeof confirm, deadline);
  // The rest of a confirmation cut short must never follow: the device would
  // carry out the frame of a write that failed. Closing the connection drops
  // it, and the next write attaches a new one.
  if (confirmed != 0 && out_.connection.HoldsUnsent()) {
    out_.connection = net::MessageConnection();
    out_.cut = true;
  }
  return confirmed;
}

uint32_t HostSession::Read(uint8_t* buffer, size_t capacity, size_t* transferred) {
  *transferred = 0;
  if (lost_) return kErrorDeviceNotConnected;
  const Pending pending(in_);
  std::lock_guard<std::mutex> lock(in_.transfer);
  const Deadline deadline(in_.timeoutMs);
  if (in_.cut) {
    if (const uint32_t failed = Attach(in_, deadline)) return failed;
  }
  for (;;) {
    const uint8_t* message = nullptr;
    size_t size = 0;
    switch (in_.connection.Next(&message, &size)) {
      case Got::kMessage: {
        if (size < kWordSize) return kErrorGenFailure;
        if (const uint32_t status = GetU32(message)) return status;
        // What does not fit is dropped, as a short USB read drops it.
        const size_t count = std::min(size - kWordSize, capacity);
        if (count > 0) std::memcpy(buffer, message + kWordSize, count);
        *transferred = count;
        return 0;
      }
      case Got::kClosed:
        return Lost();
      case Got::kNothing:
        break;
    }
    if (const uint32_t waited = Wait(in_.connection, &in_.abort, POLLIN, deadline)) return waited;
  }
}

void HostSession::Abort(uint8_t pipe) {
  Pipe* target = Find(pipe);
  if (target == nullptr) return;
  std::lock_guard<std::mutex> lock(target->counting);
  if (target->inProgress > 0) target->abort.Signal();
}

void HostSession::ClosePipes() {
  for (Pipe* pipe : {&out_, &in_}) {
    std::lock_guard<std::mutex> lock(pipe->transfer);
    pipe->connection = net::MessageConnection();
  }
}

}  // namespace platform::transport
