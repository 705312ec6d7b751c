/*
 * Emulates the device in memory: the host's transport writes OUT transfers and reads IN transfers,
 * while tests and tools script replies, faults and samples. Write parses a command and answers it
 * at once, into inQueue_ or, for a delayed reply, into lateReplies_; Read takes from the front of
 * inQueue_. mutex_ guards this state, and the helpers that take no lock themselves, such as
 * Answer, Execute and PushIn, need it held by their caller. The watcher of writes has its own
 * mutex, which is taken before mutex_ and never after it.
 */
#include "device.h"

#include <algorithm>

#include "blobs.h"
#include "commands.h"
#include "frames.h"
#include "records.h"
#include "replay.h"

namespace emulator {

namespace {

// Keeps the newest kRecordLimit records, while the count goes on rising past the limit and so
// tells how many there ever were.
template <typename Record>
void Keep(std::deque<Record>* records, Record record, uint64_t* count) {
  if (records->size() == Device::kRecordLimit) records->pop_front();
  records->push_back(std::move(record));
  ++*count;
}

}  // namespace

// The worker thread starts in the initializer list, and members are initialized in the order of
// their declaration, so whatever RunWorker uses must be declared before worker_.
Device::Device(Options options)
    : options_(options),
      powerOn_(Clock::now()),
      params_(DefaultParams()),
      blobs_{{kBlobSdkConfig, SdkConfigBlob()}, {kBlobCameraCalibration, CameraCalibrationBlob()}},
      blobChunkSize_(kMaxBlobChunk),
      worker_(&Device::RunWorker, this) {}

// The flag is set under the lock so that no waiter can test it, miss the change and then sleep
// through the notification. The join comes after the lock is released, so a worker that needs the
// mutex can still finish.
Device::~Device() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workerCv_.notify_all();
  inCv_.notify_all();
  worker_.join();
}

// ---- Transport side ----------------------------------------------------------

uint32_t Device::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  return openError_;
}

uint32_t Device::Initialize() {
  std::lock_guard<std::mutex> lock(mutex_);
  return initializeError_;
}

bool Device::SetPipePolicy(uint8_t pipe, uint32_t policy, const std::vector<uint8_t>& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The call is recorded even when it is set to fail.
  Keep(&policyCalls_, PolicyCall{pipe, policy, value}, &policyCallsMade_);
  const auto failed = std::make_pair(pipe, policy);
  return std::find(failedPolicies_.begin(), failedPolicies_.end(), failed) == failedPolicies_.end();
}

// The transfer is recorded and accepted even if it does not parse as a request. A reply without
// delay is already queued when this returns.
bool Device::Write(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (refuseWrites_ || disconnected_) {
    ++writesRefused_;
    return false;
  }
  Keep(&outTransfers_, std::vector<uint8_t>(data, data + length), &outTransfersTaken_);
  outCv_.notify_all();
  const std::optional<Request> request = ParseOutFrame(options_.framing, data, length);
  if (request && answering_) Answer(request->command, request->payload);
  return true;
}

// Applies the same refusal test as Write, and counts a refusal alike, but takes no data.
bool Device::OfferWrite() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (refuseWrites_ || disconnected_) {
    ++writesRefused_;
    return false;
  }
  return true;
}

Device::ReadResult Device::Read(InTransfer* out, std::optional<uint32_t> timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Only a WakeReaders call made after this point ends the wait; an earlier one is already part of
  // the number.
  const uint64_t wakeAtEntry = wakeGeneration_;
  const auto ready = [&] {
    return disconnected_ || stopping_ || readErrorsLeft_ > 0 || !inQueue_.empty() ||
           wakeGeneration_ != wakeAtEntry;
  };
  if (timeoutMs) {
    inCv_.wait_for(lock, std::chrono::milliseconds(*timeoutMs), ready);
  } else {
    inCv_.wait(lock, ready);
  }
  // The order decides what the host sees: a disconnect hides transfers still queued, and injected
  // errors come before them without using them up. With two errors left and one frame queued, the
  // third Read returns the frame.
  if (disconnected_) return ReadResult::Disconnected;
  if (readErrorsLeft_ > 0) {
    --readErrorsLeft_;
    *out = InTransfer{readErrorCode_, {}};
    return ReadResult::Transfer;
  }
  // Reached with an empty queue after a timeout, but also after WakeReaders or at shutdown.
  if (inQueue_.empty()) return ReadResult::Timeout;
  *out = std::move(inQueue_.front().transfer);
  inQueue_.pop_front();
  return ReadResult::Transfer;
}

// The new watcher hears the current state at once. It runs with watcherMutex_ held, so it must not
// call WatchWrites, RefuseWrites or Disconnect, which lock that mutex again. Once a call that
// replaces it returns, the old watcher is no longer running.
void Device::WatchWrites(std::function<void(bool taking)> changed) {
  std::lock_guard<std::mutex> lock(watcherMutex_);
  writesWatcher_ = std::move(changed);
  if (writesWatcher_) writesWatcher_(TakingWrites());
}

bool Device::TakingWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !refuseWrites_ && !disconnected_;
}

// Reads the state afresh instead of being handed it, so when two changes race, the last call still
// reports the latest state. Callers must have released mutex_, which TakingWrites locks.
void Device::TellWatcher() {
  std::lock_guard<std::mutex> lock(watcherMutex_);
  if (writesWatcher_) writesWatcher_(TakingWrites());
}

void Device::WakeReaders() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++wakeGeneration_;
  }
  inCv_.notify_all();
}

// ---- Commands ------------------------------------------------------------------

void Device::Answer(uint8_t command, const std::vector<uint8_t>& payload) {
  const Reply reply = TakeQueuedReply(command).value_or(Reply{});
  std::vector<uint8_t> replyPayload;
  switch (reply.kind) {
    case Reply::Kind::None:
      // The queued reply is used up all the same, and the host gets no answer.
      return;
    case Reply::Kind::Normal:
      // Only this kind carries the command out; a scripted payload or an empty one leaves the
      // parameters and the VR mode as they were.
      replyPayload = Execute(command, payload);
      break;
    case Reply::Kind::Empty:
      break;
    case Reply::Kind::Payload:
      replyPayload = reply.payload;
      break;
  }
  // Unless the script sets a code, the reply carries the command's bits inverted: 18 (0x12) gives
  // 237 (0xED).
  const uint8_t code = reply.code.value_or(static_cast<uint8_t>(~command));
  std::vector<uint8_t> frame = BuildResponseFrame(options_.framing, code, replyPayload);
  if (reply.delayMs == 0) {
    PushIn(std::move(frame), false);
    return;
  }
  // A command written later but answered without delay can overtake this reply.
  lateReplies_.emplace(Clock::now() + std::chrono::milliseconds(reply.delayMs), std::move(frame));
  workerCv_.notify_all();
}

std::optional<Reply> Device::TakeQueuedReply(uint8_t command) {
  // Replies queued for the command itself go first; those under key 0 serve whichever command
  // finds none of its own. Each is used once, in the order queued.
  for (uint8_t key : {command, uint8_t{0}}) {
    const auto found = queuedReplies_.find(key);
    if (found == queuedReplies_.end() || found->second.empty()) continue;
    Reply reply = std::move(found->second.front());
    found->second.pop_front();
    return reply;
  }
  return std::nullopt;
}

std::vector<uint8_t> Device::Execute(uint8_t command, const std::vector<uint8_t>& payload) {
  switch (command) {
    case kCmdGetVrMode:
      return IntReply(vrMode_ ? 1 : 0);
    case kCmdStartVrMode:
      // A repeated start is answered 0 as well but does not begin the stream anew.
      if (!vrMode_) {
        vrMode_ = true;
        BeginStream(Clock::now());
      }
      return IntReply(0);
    case kCmdStopVrMode:
      vrMode_ = false;
      return IntReply(0);
    case kCmdGetParam:
      return GetParamReply(params_, payload);
    case kCmdSetParam:
      return SetParamReply(&params_, payload);
    case kCmdReadBlob:
      return ReadBlobReply(blobs_, blobChunkSize_, payload);
    default:
      // An unknown command still gets a response frame, with an empty payload.
      return {};
  }
}

// ---- The IN queue ----------------------------------------------------------------

void Device::PushIn(std::vector<uint8_t> frame, bool droppable) {
  // A full queue gives up its oldest droppable transfer for the new one, whatever kind that is. If
  // it holds none, a new stream record is discarded, but a reply or raw transfer is appended
  // anyway, so the queue can grow past the limit.
  if (inQueue_.size() >= kInQueueLimit) {
    const auto oldest = std::find_if(inQueue_.begin(), inQueue_.end(),
                                     [](const QueuedTransfer& queued) { return queued.droppable; });
    if (oldest != inQueue_.end()) {
      inQueue_.erase(oldest);
      ++dropped_;
    } else if (droppable) {
      ++dropped_;
      return;
    }
  }
  inQueue_.push_back({InTransfer{0, std::move(frame)}, droppable});
  inCv_.notify_all();
}

void Device::PushStreamRecord(uint8_t type, const std::vector<uint8_t>& record) {
  PushIn(BuildInFrame(options_.framing, type, record), true);
}

void Device::PushPose(const PoseSample& pose) {
  PushStreamRecord(PacketType(options_.framing, Packet::Pose), EncodePose(pose));
  // Counts poses made, including those that PushIn discarded.
  ++posesSent_;
}

void Device::PushImu(const ImuSample& imu) {
  PushStreamRecord(PacketType(options_.framing, Packet::Imu), EncodeImu(imu));
  ++imuSent_;
}

// ---- Test and tool side -------------------------------------------------------------

void Device::SetParam(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Goes straight into the store, without the checks a host's set command meets in SetParamReply.
  params_[name] = value;
}

std::string Device::GetParam(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = params_.find(name);
  return found == params_.end() ? std::string() : found->second;
}

void Device::SetBlob(uint16_t type, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  blobs_[type] = std::move(bytes);
}

// The reference stays valid until SetBlob replaces that blob.
const std::vector<uint8_t>& Device::Blob(uint16_t type) const {
  static const std::vector<uint8_t> kNoBlob;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = blobs_.find(type);
  // A map keeps its elements in place, so setting a blob of another type does not disturb this
  // reference.
  return found == blobs_.end() ? kNoBlob : found->second;
}

// 0 is allowed: a device that makes no progress is one of the faults to test.
void Device::SetBlobChunkSize(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // 1000 becomes 240, the most one reply carries.
  blobChunkSize_ = std::min(bytes, kMaxBlobChunk);
}

bool Device::vrMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return vrMode_;
}

void Device::QueueReply(uint8_t command, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  queuedReplies_[command].push_back(std::move(reply));
}

void Device::SetAnswering(bool answering) {
  std::lock_guard<std::mutex> lock(mutex_);
  // While off, Write still accepts and records transfers, and queued replies stay for later.
  answering_ = answering;
}

void Device::PauseStream(std::chrono::milliseconds duration) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts from now and replaces an earlier pause, so a shorter second call also shortens it.
    pauseUntil_ = Clock::now() + duration;
  }
  workerCv_.notify_all();
}

void Device::InjectReadErrors(uint32_t code, unsigned count) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    readErrorCode_ = code;
    // Replaces what was left of an earlier injection; a count of 0 cancels it.
    readErrorsLeft_ = count;
  }
  inCv_.notify_all();
}

void Device::SendRaw(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // No framing is added, so tests can send malformed transfers; like a reply, it is not dropped
  // when the queue is full.
  PushIn(std::move(bytes), false);
}

void Device::SendFrame(uint8_t type, const std::vector<uint8_t>& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  PushIn(BuildInFrame(options_.framing, type, body), false);
}

void Device::SendResponse(uint8_t code, const std::vector<uint8_t>& payload) {
  std::lock_guard<std::mutex> lock(mutex_);
  PushIn(BuildResponseFrame(options_.framing, code, payload), false);
}

void Device::SendPose(const PoseSample& pose) {
  std::lock_guard<std::mutex> lock(mutex_);
  PushPose(pose);
}

void Device::SendImu(const ImuSample& imu) {
  std::lock_guard<std::mutex> lock(mutex_);
  PushImu(imu);
}

// The host never looks inside an eye pose, so the record stays zero.
void Device::SendEyePose() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Droppable like the other stream records, but counted in neither posesSent_ nor imuSent_.
  PushStreamRecord(PacketType(options_.framing, Packet::EyePose), {});
}

void Device::FailOpen(uint32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  openError_ = error;
}

void Device::FailInitialize(uint32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  initializeError_ = error;
}

void Device::FailPolicy(uint8_t pipe, uint32_t policy) {
  std::lock_guard<std::mutex> lock(mutex_);
  failedPolicies_.emplace_back(pipe, policy);
}

void Device::RefuseWrites(bool refuse) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseWrites_ = refuse;
  }
  // Outside the block above, because TellWatcher locks mutex_ again and a std::mutex is not
  // recursive.
  TellWatcher();
}

void Device::Disconnect() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    disconnected_ = true;
    // Delayed replies not yet due are discarded, so none turns up after the disconnect.
    lateReplies_.clear();
  }
  inCv_.notify_all();
  workerCv_.notify_all();
  TellWatcher();
}

bool Device::disconnected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return disconnected_;
}

std::vector<std::vector<uint8_t>> Device::OutTransfers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Copied while the lock is held; at most the newest kRecordLimit transfers, so the size is no
  // measure of how many were taken.
  return {outTransfers_.begin(), outTransfers_.end()};
}

std::vector<PolicyCall> Device::PolicyCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {policyCalls_.begin(), policyCalls_.end()};
}

uint64_t Device::outTransfersTaken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outTransfersTaken_;
}

uint64_t Device::policyCallsMade() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return policyCallsMade_;
}

bool Device::WaitForOutTransfers(uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits on the running total, since the record itself stops growing at its limit. The total
  // includes transfers taken before this call.
  return outCv_.wait_for(lock, timeout, [&] { return outTransfersTaken_ >= count; });
}

uint64_t Device::posesSent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return posesSent_;
}

uint64_t Device::writesRefused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writesRefused_;
}

uint64_t Device::imuSent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return imuSent_;
}

uint64_t Device::streamPacketsDropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Covers both queued records pushed out by newer transfers and new ones discarded on arrival.
  return dropped_;
}

bool Device::Replay(const std::string& csvPath) {
  // Loaded before locking, so reading the file holds up neither host nor worker, and a file that
  // fails to load leaves a running replay alone.
  std::optional<std::vector<PoseSample>> poses = LoadPoseCsv(csvPath);
  if (!poses) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Poses, position and time base change under one lock, so the worker cannot meet the new poses
    // with the old position.
    replayPoses_ = std::move(*poses);
    replaying_ = true;
    replayNext_ = 0;
    RebaseReplay(Clock::now());
  }
  workerCv_.notify_all();
  return true;
}

}  // namespace emulator
