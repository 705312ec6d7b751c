// The receiving end of the latency measurement. Each pose carries its
// PoseStamp; the receiver, on the delivering thread, notes the time at its
// entry and records two times: from the moment the pose was due (end to
// end), and from the return of the read that carried it (the host side's
// own time, which for the library is its own work on the sample).
// Measuring end to end from the schedule rather than from the moment of
// sending is what keeps a sender that falls behind (the one way an open-loop
// stream can omit load) from hiding delay.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "floor_line.h"
#include "histogram.h"
#include "pose_stamp.h"
#include "reader_probe.h"
#include "sensordata_quillmere.h"
#include "side.h"
#include "stream_schedule.h"

namespace bench {

struct LatencyResult {
  Timed fromSchedule;               // end to end, the figure users see
  Timed ownPose;                    // from the read's return to the pose callback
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

  void Record(unsigned round, uint64_t entryNs, const PoseStamp& stamp);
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

class StreamReceiver {
 public:
  // Measures into the tally the poses the schedule measures on `host`; the
  // window counts every sample from the first of them to the tail. A floor
  // that records is given its recording.
  StreamReceiver(LatencyTally& tally, const StreamSchedule& schedule, size_t host, Side side,
                 unsigned rounds, const FloorLine* recording = nullptr);

  void OnPose(uint64_t entryNs, uint64_t readNs, const PoseStamp& stamp);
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

// The same work in both paths: take the time at entry, then hand over. The
// library's callbacks take a StreamReceiver as user data.
void SDQ_CALL ReceivePose(int32_t count, const float* pose, const float* position,
                          const float (*vectors)[3], double deviceTime, double hostTime,
                          void* receiver);
void SDQ_CALL ReceiveImu(uint32_t count, const uint8_t* data1, const uint8_t* data2,
                         const void* data3, double scalar, double deviceTime, double hostTime,
                         void* receiver);
// The floor's function, for each read of its bare loop.
void ReceiveFrame(void* receiver, const uint8_t* frame, uint32_t result);
// The same for a floor that records: each pose's line first, as the
// library writes it before its callback.
void ReceiveRecordedFrame(void* receiver, const uint8_t* frame, uint32_t result);

}  // namespace bench
