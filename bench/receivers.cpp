/*
 * Times or counts the samples that arrive by two paths, the library's callbacks and the floor's
 * plain function, and reduces the timings to per-round and per-sample figures. The receiving
 * functions hand the entry time, and the time of the read that carried the sample, to a
 * StreamReceiver. It records into a LatencyTally from the first measured pose until a pose that
 * goes to every host closes the window. Only that closing pose adds the window's totals, so Result
 * belongs after a successful WaitWindowClosed. The counting functions just bump a FrameCounter.
 */
#include "receivers.h"

#include <unistd.h>

namespace bench {
namespace {

// Clamped because the values are unsigned: 5 less 8 gives 0 here, not a huge wrapped latency.
uint64_t Difference(uint64_t later, uint64_t earlier) {
  return later > earlier ? later - earlier : 0;
}

// Where CountPose sends read errors; while it is null they are dropped.
std::atomic<FrameCounter*> g_errorCounter{nullptr};

frames::SampleKey ImuKey(uint64_t deviceTimeNs) { return {frames::kTypeImu, deviceTimeNs}; }

}  // namespace

// Must run on the delivering thread, since it takes the caller's own clock. The release store
// comes last, so whoever sees known() true also sees the two plain fields filled in.
void ReaderProbe::Learn() {
  cpu_ = ThreadCpuClock::OfCallingThread();
  thread_ = gettid();
  known_.store(true, std::memory_order_release);
}

bool ReaderProbe::WaitKnown(uint64_t timeoutNs) const {
  return WaitFor([this] { return known(); }, timeoutNs);
}

LatencyTally::LatencyTally(unsigned rounds)
    : fromSchedule_(rounds),
      ownPose_(rounds),
      ownImu_(rounds),
      fromSend_(std::make_unique<Histogram>()),
      senderLag_(std::make_unique<Histogram>()) {}

// Due at 1000 with a lag of 200 and entered at 1500, a pose counts 500 from schedule, 300 from
// send and 200 as sender lag.
void LatencyTally::Record(unsigned round, uint64_t entryNs, const frames::PoseStamp& stamp) {
  fromSchedule_.Record(round, Difference(entryNs, stamp.dueNs));
  fromSend_->Record(Difference(entryNs, stamp.dueNs + stamp.lagNs));
  senderLag_->Record(stamp.lagNs);
}

void LatencyTally::RecordOwn(unsigned round, bool pose, uint64_t ownNs) {
  (pose ? ownPose_ : ownImu_).Record(round, ownNs);
}

void LatencyTally::AddWindow(uint64_t posesSent, uint64_t samples, uint64_t allocations,
                             uint64_t readerCpuNs, uint64_t threadsCpuNs) {
  posesSent_ += posesSent;
  samples_ += samples;
  allocations_ += allocations;
  readerCpuNs_ += readerCpuNs;
  threadsCpuNs_ += threadsCpuNs;
}

void LatencyTally::SetProcessCpu(uint64_t cpuNs, uint64_t samples) {
  if (samples > 0) {
    // Nanoseconds over 1e6 are milliseconds, times 1000 samples leaves 1e3: 5,000,000 ns over 100
    // samples is 50 ms per 1000.
    processCpuMsPer1000Samples_ = static_cast<double>(cpuNs) / 1e3 / static_cast<double>(samples);
  }
}

LatencyResult LatencyTally::Result() const {
  LatencyResult result;
  result.fromSchedule = fromSchedule_.Result();
  result.ownPose = ownPose_.Result();
  result.ownImu = ownImu_.Result();
  result.fromSend = Summarize(*fromSend_);
  result.senderLag = Summarize(*senderLag_);
  // Holds only once AddWindow has run: before that posesSent_ is 0 and the unsigned difference
  // would wrap.
  result.posesLost = posesSent_ - result.fromSchedule.whole.count;
  result.samples = samples_;
  result.csvLines = csvLines_;
  result.processCpuMsPer1000Samples = processCpuMsPer1000Samples_;
  if (samples_ > 0) {
    const auto samples = static_cast<double>(samples_);
    result.allocationsPerSample = static_cast<double>(allocations_) / samples;
    result.readerCpuMsPer1000Samples = static_cast<double>(readerCpuNs_) / 1e3 / samples;
    result.threadsCpuMsPer1000Samples = static_cast<double>(threadsCpuNs_) / 1e3 / samples;
  }
  return result;
}

StreamReceiver::StreamReceiver(LatencyTally& tally, const StreamSchedule& schedule, size_t host,
                               Side side, unsigned rounds, const FloorLine* recording)
    : tally_(tally),
      schedule_(schedule),
      host_(host),
      side_(side),
      rounds_(rounds),
      recording_(recording) {}

void StreamReceiver::OnPose(uint64_t entryNs, uint64_t readNs, const frames::PoseStamp& stamp) {
  probe_.Enter();
  // Relaxed is enough here, as the delivering thread itself sets the flag.
  if (closed_.load(std::memory_order_relaxed)) return;
  // Tested before anything is counted, so the pose that closes the window is not part of it.
  if (schedule_.ToEveryHost(stamp.sequence)) {
    CloseWindow();
    return;
  }
  const bool measured = schedule_.Measured(stamp.sequence, host_);
  if (measured && !open_) OpenWindow();
  if (!open_) return;
  ++samples_;
  if (!measured) return;
  // Sequences are shared out among the hosts, so the division gives this host's own pose number.
  // With firstMeasured 100 and 4 hosts, sequence 140 is index 10; with 5 rounds of 50 poses in
  // all, 10 * 5 / 50 puts it in round 1. Multiplying first matters: 10 / 50 would already be 0.
  const uint64_t index = (stamp.sequence - schedule_.firstMeasured) / schedule_.hosts;
  round_ = static_cast<unsigned>(index * rounds_ / schedule_.MeasuredOn());
  lastDueNs_ = stamp.dueNs;
  tally_.Record(round_, entryNs, stamp);
  RecordOwn(true, entryNs, readNs, stamp.dueNs);
}

// IMU samples neither open nor close the window. They carry no due time, so they borrow the round
// and due time of the last measured pose.
void StreamReceiver::OnImu(uint64_t entryNs, uint64_t readNs) {
  probe_.Enter();
  if (!open_ || closed_.load(std::memory_order_relaxed)) return;
  ++samples_;
  RecordOwn(false, entryNs, readNs, lastDueNs_);
}

// The read that carried a sample returned after the sample was due, and before its callback;
// a sample without such a read was not brought in by a read the benchmark sees.
void StreamReceiver::RecordOwn(bool pose, uint64_t entryNs, uint64_t readNs, uint64_t notBeforeNs) {
  // Due at 100, read at 150 and entered at 180 records 30; a read at 90 is tallied as unstamped.
  // Refusing reads later than the entry also keeps the subtraction below from wrapping.
  if (readNs == 0 || readNs < notBeforeNs || readNs > entryNs) {
    tally_.AddUnstamped();
    return;
  }
  tally_.RecordOwn(round_, pose, entryNs - readNs);
}

// Called from OnPose after probe_.Enter(), so the reader's clock is known, and before the opening
// pose is counted.
void StreamReceiver::OpenWindow() {
  open_ = true;
  readerCpuAtOpenNs_ = probe_.cpu().Ns();
  threadsCpuAtOpenNs_ = threads::CpuNs(side_);
  allocationsAtOpen_ = allocations::Counted(side_);
}

void StreamReceiver::CloseWindow() {
  const uint64_t readerCpuNs = probe_.cpu().Ns() - readerCpuAtOpenNs_;
  const uint64_t threadsCpuNs = threads::CpuNs(side_) - threadsCpuAtOpenNs_;
  const uint64_t allocations = allocations::Counted(side_) - allocationsAtOpen_;
  // Passes the number of poses scheduled, not received, which is how Result finds the lost ones.
  tally_.AddWindow(schedule_.MeasuredOn(), samples_, allocations, readerCpuNs, threadsCpuNs);
  // Last, with release: a thread that WaitWindowClosed lets through then sees the totals added
  // above.
  closed_.store(true, std::memory_order_release);
}

bool StreamReceiver::WaitWindowClosed(uint64_t timeoutNs) const {
  return WaitFor([this] { return closed_.load(std::memory_order_acquire); }, timeoutNs);
}

void SDQ_CALL ReceivePose(int32_t count, const float*, const float*, const float (*vectors)[3],
                          double deviceTime, double, void* receiver) {
  // Taken before the stamp is decoded and the read looked up, so that neither adds to the latency.
  const uint64_t entryNs = NowNs();
  if (count < 0) return;  // a read error, not a pose
  const frames::PoseStamp stamp = frames::StampOf(vectors, deviceTime);
  static_cast<StreamReceiver*>(receiver)->OnPose(
      entryNs, reads::CarriedNs({frames::kTypePose, stamp.sequence}), stamp);
}

void SDQ_CALL ReceiveImu(uint32_t, const uint8_t*, const uint8_t*, const void*, double,
                         double deviceTime, double, void* receiver) {
  const uint64_t entryNs = NowNs();
  // The step through int64_t keeps a negative time defined, which a direct conversion from double
  // to unsigned would not.
  const auto deviceTimeNs = static_cast<uint64_t>(static_cast<int64_t>(deviceTime));
  static_cast<StreamReceiver*>(receiver)->OnImu(entryNs, reads::CarriedNs(ImuKey(deviceTimeNs)));
}

void ReceiveFrame(void* receiver, const uint8_t* frame, uint32_t result, uint64_t) {
  const uint64_t entryNs = NowNs();
  if (result != 0) return;
  auto* to = static_cast<StreamReceiver*>(receiver);
  const uint8_t* record = frame + frames::kBodyOffset;
  switch (frames::FrameType(frame)) {
    case frames::kTypePose: {
      const frames::PoseStamp stamp = frames::StampOfRecord(record);
      to->OnPose(entryNs, reads::CarriedNs({frames::kTypePose, stamp.sequence}), stamp);
      break;
    }
    case frames::kTypeImu:
      to->OnImu(entryNs, reads::CarriedNs(ImuKey(frames::GetLe64(record + frames::kImuTimestamp))));
      break;
    default:
      break;
  }
}

// The line is appended before ReceiveFrame takes the entry time, so its cost counts in the pose's
// latency. The receiver must have been given a recording.
void ReceiveRecordedFrame(void* receiver, const uint8_t* frame, uint32_t result, uint64_t hostNs) {
  if (result == 0 && frames::FrameType(frame) == frames::kTypePose) {
    static_cast<StreamReceiver*>(receiver)->recording()->Append();
  }
  ReceiveFrame(receiver, frame, result, hostNs);
}

FrameCounter::FrameCounter() { g_errorCounter.store(this); }

FrameCounter::~FrameCounter() {
  FrameCounter* self = this;
  // Clears the pointer only if it still names this counter; one made later stays registered.
  g_errorCounter.compare_exchange_strong(self, nullptr);
}

void SDQ_CALL CountPose(int32_t count, const float*, const float*, const float (*)[3], double,
                        double, void* counter) {
  if (count < 0) {
    if (FrameCounter* errors = g_errorCounter.load()) errors->OnError();
  } else {
    static_cast<FrameCounter*>(counter)->OnSample();
  }
}

void SDQ_CALL CountImu(uint32_t, const uint8_t*, const uint8_t*, const void*, double, double,
                       double, void* counter) {
  static_cast<FrameCounter*>(counter)->OnSample();
}

void CountFrame(void* counter, const uint8_t*, uint32_t result, uint64_t) {
  if (result != 0) {
    static_cast<FrameCounter*>(counter)->OnError();
  } else {
    static_cast<FrameCounter*>(counter)->OnSample();
  }
}

// The counters are declared before hosts, so they exist when their addresses are handed over and
// outlive the hosts on destruction.
CountingHosts::CountingHosts(const std::string& floorDirectory, const std::string& libraryDirectory)
    : hosts(floorDirectory, libraryDirectory, {CountPose, CountImu, CountFrame, &floorCounter},
            {CountPose, CountImu, CountFrame, &libraryCounter}) {}

}  // namespace bench
