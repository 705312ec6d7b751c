// The receiving end of the latency measurement. Each pose carries its
// PoseStamp; the receiver, on the delivering thread, notes the time at its
// entry and records the latency from the time the pose was due. Measuring
// from the schedule rather than from the moment of sending is what keeps a
// sender that falls behind (the one way an open-loop stream can omit load)
// from hiding delay.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "histogram.h"
#include "pose_stamp.h"
#include "reader_probe.h"
#include "sensordata_quillmere.h"
#include "stream_schedule.h"

namespace bench {

struct LatencyResult {
  Percentiles fromSchedule;  // the figure
  Percentiles fromSend;      // the same without the sender's own lateness
  Percentiles senderLag;     // how late the sender was against its schedule
  uint64_t posesLost = 0;    // measured poses that never arrived
  uint64_t samples = 0;      // poses and IMU samples delivered while measuring
  double allocationsPerSample = 0;
  double cpuMsPer1000Samples = 0;
  uint64_t csvLines = 0;  // raw pose recording only
};

// What the measured windows of one kind add up to, over several rounds.
class LatencyTally {
 public:
  LatencyTally();

  void Record(uint64_t entryNs, const PoseStamp& stamp);
  void AddWindow(uint64_t posesSent, uint64_t samples, uint64_t allocations, uint64_t cpuNs);
  void AddCsvLines(uint64_t lines) { csvLines_ += lines; }
  LatencyResult Result() const;

 private:
  std::unique_ptr<Histogram> fromSchedule_;
  std::unique_ptr<Histogram> fromSend_;
  std::unique_ptr<Histogram> senderLag_;
  uint64_t posesSent_ = 0;
  uint64_t samples_ = 0;
  uint64_t allocations_ = 0;
  uint64_t cpuNs_ = 0;
  uint64_t csvLines_ = 0;
};

class StreamReceiver {
 public:
  // Measures into the tally the poses the schedule measures on `host`; the
  // window counts every sample from the first of them to the tail.
  StreamReceiver(LatencyTally& tally, const StreamSchedule& schedule, size_t host);

  void OnPose(uint64_t entryNs, const PoseStamp& stamp);
  void OnImu();

  // True once a pose past the measured ones arrived.
  bool WaitWindowClosed(uint64_t timeoutNs) const;

 private:
  void OpenWindow();
  void CloseWindow();

  LatencyTally& tally_;
  const StreamSchedule& schedule_;
  const size_t host_;
  ReaderProbe probe_;
  bool open_ = false;
  uint64_t samples_ = 0;
  uint64_t cpuAtOpenNs_ = 0;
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

}  // namespace bench
