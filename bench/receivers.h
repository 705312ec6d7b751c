// The hosts' receiving ends: the library's callbacks and the floor's function, with the same
// work in both paths (the time at entry, then the hand-over). The stream receiver measures
// latency; the frame counter only counts, for the floods, the idle device and the failing
// reads.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "floor.h"
#include "frames.h"
#include "histogram.h"
#include "instruments.h"
#include "senders.h"
#include "sensordata_quillmere.h"
#include "sides.h"

namespace bench {

// Learns, from inside the first delivery, which thread delivers samples: its CPU clock is
// read later from outside.
class ReaderProbe {
 public:
  // On the delivering thread, at every delivery; a load after the first.
  void Enter() {
    if (!known_.load(std::memory_order_acquire)) Learn();
  }
  bool known() const { return known_.load(std::memory_order_acquire); }
  bool WaitKnown(uint64_t timeoutNs) const;
  // Valid once known(), while the thread lives.
  const ThreadCpuClock& cpu() const { return cpu_; }
  pid_t thread() const { return thread_; }

 private:
  void Learn();

  ThreadCpuClock cpu_;
  pid_t thread_ = 0;
  std::atomic<bool> known_{false};
};

// ---- Latency ----------------------------------------------------------------------------

struct LatencyResult {
  Timed fromSchedule;               // end to end, the figure users see
  Timed ownPose;                    // from the read that carried the pose to its callback
  Timed ownImu;                     // the same for IMU samples
  Percentiles fromSend;             // end to end without the sender's own lateness
  Percentiles senderLag;            // how late the sender was against its schedule
  uint64_t posesLost = 0;           // measured poses that never arrived
  uint64_t samples = 0;             // poses and IMU samples delivered while measuring
  double allocationsPerSample = 0;  // on every thread of the side
  double readerCpuMsPer1000Samples = 0;
  double threadsCpuMsPer1000Samples = 0;  // every thread of the side
  double processCpuMsPer1000Samples = 0;  // both sides and the emulator, per sample of both
  uint64_t csvLines = 0;                  // raw pose recording only
};

// What the measured window of one host adds up to.
class LatencyTally {
 public:
  explicit LatencyTally(unsigned rounds);

  void Record(unsigned round, uint64_t entryNs, const frames::PoseStamp& stamp);
  void RecordOwn(unsigned round, bool pose, uint64_t ownNs);
  void AddWindow(uint64_t posesSent, uint64_t samples, uint64_t allocations, uint64_t readerCpuNs,
                 uint64_t threadsCpuNs);
  void SetProcessCpu(uint64_t cpuNs, uint64_t samples);
  void AddCsvLines(uint64_t lines) { csvLines_ += lines; }
  void AddUnstamped() { ++unstamped_; }
  uint64_t unstamped() const { return unstamped_; }
  LatencyResult Result() const;

 private:
  RoundedHistogram fromSchedule_;
  RoundedHistogram ownPose_;
  RoundedHistogram ownImu_;
  std::unique_ptr<Histogram> fromSend_;
  std::unique_ptr<Histogram> senderLag_;
  uint64_t posesSent_ = 0;
  uint64_t samples_ = 0;
  uint64_t allocations_ = 0;
  uint64_t readerCpuNs_ = 0;
  uint64_t threadsCpuNs_ = 0;
  double processCpuMsPer1000Samples_ = 0;
  uint64_t csvLines_ = 0;
  uint64_t unstamped_ = 0;
};

// Each pose carries its PoseStamp; the receiver, on the delivering thread, notes the time at
// its entry and records two times: from the moment the pose was due (end to end), and from
// the return of the read that carried it (the host side's own time, which for the library is
// its own work on the sample). Measuring end to end from the schedule rather than from the
// moment of sending keeps a sender that falls behind (the one way an open-loop stream can omit
// load) from hiding delay.
class StreamReceiver {
 public:
  // Measures into the tally the poses the schedule measures on `host`; the window counts every
  // sample from the first of them to the tail. A floor that records is given its recording.
  StreamReceiver(LatencyTally& tally, const StreamSchedule& schedule, size_t host, Side side,
                 unsigned rounds, const FloorLine* recording = nullptr);

  void OnPose(uint64_t entryNs, uint64_t readNs, const frames::PoseStamp& stamp);
  void OnImu(uint64_t entryNs, uint64_t readNs);
  const FloorLine* recording() const { return recording_; }

  // True once a pose past the measured ones arrived.
  bool WaitWindowClosed(uint64_t timeoutNs) const;

 private:
  void OpenWindow();
  void CloseWindow();
  void RecordOwn(bool pose, uint64_t entryNs, uint64_t readNs, uint64_t notBeforeNs);

  LatencyTally& tally_;
  const StreamSchedule& schedule_;
  const size_t host_;
  const Side side_;
  const unsigned rounds_;
  const FloorLine* const recording_;
  ReaderProbe probe_;
  bool open_ = false;
  unsigned round_ = 0;
  uint64_t lastDueNs_ = 0;
  uint64_t samples_ = 0;
  uint64_t readerCpuAtOpenNs_ = 0;
  uint64_t threadsCpuAtOpenNs_ = 0;
  uint64_t allocationsAtOpen_ = 0;
  std::atomic<bool> closed_{false};
};

// The library's callbacks, with a StreamReceiver as user data.
void SDQ_CALL ReceivePose(int32_t count, const float* pose, const float* position,
                          const float (*vectors)[3], double deviceTime, double hostTime,
                          void* receiver);
void SDQ_CALL ReceiveImu(uint32_t count, const uint8_t* data1, const uint8_t* data2,
                         const void* data3, double scalar, double deviceTime, double hostTime,
                         void* receiver);
// The floor's function, for each read of its loop.
void ReceiveFrame(void* receiver, const uint8_t* frame, uint32_t result, uint64_t hostNs);
// The same for a floor that records: each pose's line first, as the library writes it before
// its callback.
void ReceiveRecordedFrame(void* receiver, const uint8_t* frame, uint32_t result, uint64_t hostNs);

// ---- Counting ---------------------------------------------------------------------------

class FrameCounter {
 public:
  // An error notification carries no user data, so the library's errors go to the counter
  // made last, which should be the only one.
  FrameCounter();
  ~FrameCounter();
  FrameCounter(const FrameCounter&) = delete;
  FrameCounter& operator=(const FrameCounter&) = delete;

  void OnSample() {
    probe_.Enter();
    Bump(samples_);
  }
  void OnError() {
    probe_.Enter();
    Bump(errors_);
  }

  uint64_t samples() const { return samples_.load(std::memory_order_relaxed); }
  uint64_t errors() const { return errors_.load(std::memory_order_relaxed); }
  const ReaderProbe& probe() const { return probe_; }

 private:
  // One thread writes, others only read: no locked add needed.
  static void Bump(std::atomic<uint64_t>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

  ReaderProbe probe_;
  std::atomic<uint64_t> samples_{0};
  std::atomic<uint64_t> errors_{0};
};

// The library's callbacks, with a FrameCounter as user data. A pose with a negative count is a
// read error, for the counter made last.
void SDQ_CALL CountPose(int32_t count, const float* pose, const float* position,
                        const float (*vectors)[3], double deviceTime, double hostTime,
                        void* counter);
void SDQ_CALL CountImu(uint32_t count, const uint8_t* data1, const uint8_t* data2,
                       const void* data3, double scalar, double deviceTime, double hostTime,
                       void* counter);
// The floor's function: a sample for every frame read, an error for every failed read.
void CountFrame(void* counter, const uint8_t* frame, uint32_t result, uint64_t hostNs);

// The two hosts of a comparison, each handing what it reads to a frame counter of its own.
struct CountingHosts {
  CountingHosts(const std::string& floorDirectory, const std::string& libraryDirectory);

  FrameCounter floorCounter;
  FrameCounter libraryCounter;  // made last: it takes the library's error notifications
  HostPair hosts;
};

}  // namespace bench
