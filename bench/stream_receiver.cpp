/*
 * Measures how late poses reach the host and what delivery costs per sample. A pose's entry time
 * is taken before anything else, then OnPose opens a counting window at the host's first measured
 * pose, records the measured ones in the tally and closes the window at a tail pose. Opening and
 * closing must run on the same thread, because the allocation counts are the calling thread's.
 * Another thread can wait in WaitWindowClosed for the end.
 */
#include "stream_receiver.h"

#include "allocation_counter.h"
#include "clocks.h"
#include "wait.h"
#include "wire.h"

namespace bench {
namespace {

// Clamped because the values are unsigned: 100 against 130 gives 0, not a number near 2^64.
uint64_t Difference(uint64_t later, uint64_t earlier) {
  return later > earlier ? later - earlier : 0;
}

}  // namespace

LatencyTally::LatencyTally()
    : fromSchedule_(std::make_unique<Histogram>()),
      fromSend_(std::make_unique<Histogram>()),
      senderLag_(std::make_unique<Histogram>()) {}

void LatencyTally::Record(uint64_t entryNs, const PoseStamp& stamp) {
  fromSchedule_->Record(Difference(entryNs, stamp.dueNs));
  // A pose due at 1000 with a lag of 200 that enters at 1500 counts 500 ns from the schedule and
  // 300 ns from the send.
  fromSend_->Record(Difference(entryNs, stamp.dueNs + stamp.lagNs));
  senderLag_->Record(stamp.lagNs);
}

void LatencyTally::AddWindow(uint64_t posesSent, uint64_t samples, uint64_t allocations,
                             uint64_t cpuNs) {
  posesSent_ += posesSent;
  samples_ += samples;
  allocations_ += allocations;
  cpuNs_ += cpuNs;
}

LatencyResult LatencyTally::Result() const {
  LatencyResult result;
  result.fromSchedule = Summarize(*fromSchedule_);
  result.fromSend = Summarize(*fromSend_);
  result.senderLag = Summarize(*senderLag_);
  result.posesLost = posesSent_ - fromSchedule_->count();
  result.samples = samples_;
  result.csvLines = csvLines_;
  if (samples_ > 0) {
    const auto samples = static_cast<double>(samples_);
    result.allocationsPerSample = static_cast<double>(allocations_) / samples;
    // 3,000,000 ns over 500 samples are 3 ms, so 6 ms per 1000 samples. Without samples both
    // ratios keep their defaults.
    result.cpuMsPer1000Samples = static_cast<double>(cpuNs_) / 1e6 * 1000.0 / samples;
  }
  return result;
}

StreamReceiver::StreamReceiver(LatencyTally& tally, const StreamSchedule& schedule, size_t host)
    : tally_(tally), schedule_(schedule), host_(host) {}

void StreamReceiver::OnPose(uint64_t entryNs, const PoseStamp& stamp) {
  probe_.Enter();
  // The tail may hold several poses; closing again would add the same window to the tally twice.
  if (closed_.load(std::memory_order_relaxed)) return;
  if (schedule_.ToEveryHost(stamp.sequence)) {
    CloseWindow();
    return;
  }
  const bool measured = schedule_.Measured(stamp.sequence, host_);
  if (measured && !open_) OpenWindow();
  if (!open_) return;
  ++samples_;
  if (measured) tally_.Record(entryNs, stamp);
}

void StreamReceiver::OnImu() {
  probe_.Enter();
  if (open_ && !closed_.load(std::memory_order_relaxed)) ++samples_;
}

void StreamReceiver::OpenWindow() {
  open_ = true;
  cpuAtOpenNs_ = probe_.cpu().Ns();
  allocationsAtOpen_ = allocations::CountedOnCallingThread();
}

void StreamReceiver::CloseWindow() {
  const uint64_t cpuNs = probe_.cpu().Ns() - cpuAtOpenNs_;
  const uint64_t allocations = allocations::CountedOnCallingThread() - allocationsAtOpen_;
  tally_.AddWindow(schedule_.MeasuredOn(), samples_, allocations, cpuNs);
  // Stored last: the release pairs with the acquire in WaitWindowClosed, so a waiter that sees
  // true also sees what AddWindow wrote.
  closed_.store(true, std::memory_order_release);
}

bool StreamReceiver::WaitWindowClosed(uint64_t timeoutNs) const {
  return WaitFor([this] { return closed_.load(std::memory_order_acquire); }, timeoutNs);
}

void SDQ_CALL ReceivePose(int32_t count, const float*, const float*, const float (*vectors)[3],
                          double deviceTime, double, void* receiver) {
  const uint64_t entryNs = NowNs();
  if (count < 0) return;  // a read error, not a pose
  static_cast<StreamReceiver*>(receiver)->OnPose(entryNs, StampOf(vectors, deviceTime));
}

void SDQ_CALL ReceiveImu(uint32_t, const uint8_t*, const uint8_t*, const void*, double, double,
                         double, void* receiver) {
  static_cast<StreamReceiver*>(receiver)->OnImu();
}

void ReceiveFrame(void* receiver, const uint8_t* frame, uint32_t result) {
  const uint64_t entryNs = NowNs();
  if (result != 0) return;
  const uint8_t* body = frame + wire::kBodyOffset;
  switch (wire::FrameType(frame)) {
    case wire::kTypePose:
      static_cast<StreamReceiver*>(receiver)->OnPose(entryNs, StampOfRecord(body));
      break;
    case wire::kTypeImu:
      static_cast<StreamReceiver*>(receiver)->OnImu();
      break;
    // FrameType gives 0 for a wrong marker, so such frames end here too.
    default:
      break;
  }
}

}  // namespace bench
