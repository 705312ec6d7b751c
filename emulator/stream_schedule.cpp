// The device's worker thread: stream packets and late replies, each sent when
// its absolute deadline comes, so the rates do not drift with scheduling.
#include <algorithm>

#include "device.h"
#include "motion.h"

namespace emulator {
namespace {

// A deadline missed by more than this (a starved thread) is given up rather
// than caught up in one burst.
constexpr std::chrono::milliseconds kMaxLag(100);

// Callers check that hertz is above 0 before the division. The floor of 1 ns keeps the emit loops
// advancing when hertz exceeds 1,000,000,000 and the quotient is 0.
std::chrono::nanoseconds Period(unsigned hertz) {
  return std::chrono::nanoseconds(std::max(1'000'000'000 / hertz, 1u));
}

}  // namespace

void Device::RunWorker() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    const Clock::time_point now = Clock::now();
    ReleaseDueReplies(now);
    EmitDueStream(now);
    // With no deadline at all the thread sleeps until it is notified. An early or spurious wakeup
    // does no harm, since each pass works out afresh what is due.
    const std::optional<Clock::time_point> wake = NextWake();
    if (wake) {
      workerCv_.wait_until(lock, *wake);
    } else {
      workerCv_.wait(lock);
    }
  }
}

bool Device::Streaming() const { return vrMode_ && !disconnected_; }

void Device::BeginStream(Clock::time_point now) {
  nextPoseDue_ = now;
  nextImuDue_ = now;
  RebaseReplay(now);
  // The worker may be asleep with no deadline or a later one, so it has to be woken to see these.
  workerCv_.notify_all();
}

void Device::RebaseReplay(Clock::time_point at) {
  // From here ReplayDue() gives exactly `at` for the next pose, whose spacing from itself is 0.
  replayBaseIndex_ = replayNext_;
  replayBaseTime_ = at;
}

// The file's spacing from the base pose; a time that runs backwards plays at once.
Device::Clock::time_point Device::ReplayDue() const {
  const auto spacing = static_cast<int64_t>(replayPoses_[replayNext_].timestamp -
                                            replayPoses_[replayBaseIndex_].timestamp);
  return replayBaseTime_ + std::chrono::nanoseconds(std::max<int64_t>(spacing, 0));
}

// During a pause the deadline moves to the pause's end or later, so nothing is due. Otherwise a
// stream 150 ms late restarts at now and drops its backlog, while one 80 ms late keeps its
// deadline and the emit loop catches up.
Device::Clock::time_point Device::HeldBack(Clock::time_point due, Clock::time_point now) const {
  if (pauseUntil_ > now) return std::max(due, pauseUntil_);
  return due + kMaxLag < now ? now : due;
}

void Device::ReleaseDueReplies(Clock::time_point now) {
  while (!lateReplies_.empty() && lateReplies_.begin()->first <= now) {
    PushIn(std::move(lateReplies_.begin()->second), false);
    lateReplies_.erase(lateReplies_.begin());
  }
}

void Device::EmitDueStream(Clock::time_point now) {
  if (!Streaming()) return;
  if (options_.poseHz > 0 && !replaying_) {
    nextPoseDue_ = HeldBack(nextPoseDue_, now);
    for (; nextPoseDue_ <= now; nextPoseDue_ += Period(options_.poseHz)) {
      // Sampled at the deadline, not at now, so packets sent late in a catch-up still carry evenly
      // spaced device times.
      PoseSample pose = HeadPose(DeviceTimeNs(nextPoseDue_));
      pose.sequence = poseSequence_++;
      PushPose(pose);
    }
  }
  if (options_.imuHz > 0) {
    nextImuDue_ = HeldBack(nextImuDue_, now);
    for (; nextImuDue_ <= now; nextImuDue_ += Period(options_.imuHz)) {
      PushImu(HeadImu(static_cast<int64_t>(DeviceTimeNs(nextImuDue_)), imuSequence_++));
    }
  }
  if (replaying_ && replayNext_ < replayPoses_.size()) {
    const Clock::time_point due = ReplayDue();
    const Clock::time_point held = HeldBack(due, now);
    // Moves the rest of the recording along with this pose, so the later ones keep their spacing
    // from it.
    if (held != due) RebaseReplay(held);
    for (; replayNext_ < replayPoses_.size() && ReplayDue() <= now; ++replayNext_) {
      PushPose(replayPoses_[replayNext_]);
    }
  }
}

// The conditions must match those in EmitDueStream: a past deadline that it never advances would
// make the worker spin.
std::optional<Device::Clock::time_point> Device::NextWake() const {
  std::optional<Clock::time_point> wake;
  const auto consider = [&wake](Clock::time_point at) {
    if (!wake || at < *wake) wake = at;
  };
  if (!lateReplies_.empty()) consider(lateReplies_.begin()->first);
  if (Streaming()) {
    if (options_.poseHz > 0 && !replaying_) consider(nextPoseDue_);
    if (options_.imuHz > 0) consider(nextImuDue_);
    if (replaying_ && replayNext_ < replayPoses_.size()) consider(ReplayDue());
  }
  return wake;
}

uint64_t Device::DeviceTimeNs(Clock::time_point at) const {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(at - powerOn_).count());
}

}  // namespace emulator
