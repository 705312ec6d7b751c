#include "stream/reader_thread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "diagnostics/logging.h"
#include "protocol/frame_layout.h"
#include "sensor/library_state.h"
#include "sensor/sensor_data.h"
#include "stream/delivery.h"

namespace {

thread_local bool t_onReaderThread = false;

// Marks the thread as a reader for as long as the routine runs on it.
class ReaderThreadMark {
 public:
  ReaderThreadMark() { t_onReaderThread = true; }
  ~ReaderThreadMark() { t_onReaderThread = false; }
  ReaderThreadMark(const ReaderThreadMark&) = delete;
  ReaderThreadMark& operator=(const ReaderThreadMark&) = delete;
};

// A device that is gone fails every read at once, for as long as it is gone;
// a pause keeps such a storm from holding a core at time-critical priority.
// It grows with how long the reads have been failing, not with how many
// failed: a burst of errors that is over within milliseconds is read through
// without a pause, and the frames behind it come on time.
constexpr double kPauseFreeNs = 1000000.0;
constexpr double kPauseMsPerFailingNs = 1.0 / 20.0 / 1000000.0;  // 1 ms per 20 ms failing
constexpr uint32_t kPauseCapMs = 100;

uint32_t PauseAfterFailure(ReaderRun& run) {
  const double now = HostTimeNs();
  if (run.failingSince < 0.0) {
    run.failingSince = now;
  }
  const double failing = now - run.failingSince;
  if (failing < kPauseFreeNs) {
    return 0;
  }
  const double pauseMs = failing * kPauseMsPerFailingNs;
  return pauseMs >= kPauseCapMs ? kPauseCapMs : std::max(1u, static_cast<uint32_t>(pauseMs));
}

// The frame sits so that its body, and so every record, starts on an 8-byte
// boundary: hosts read the floats and time stamps through the pointers they
// are handed, and the 3-byte header of protocol 1.0 would misalign them.
constexpr size_t kBodyAlignment = 8;

uint8_t* AlignedFrame(uint8_t* storage, size_t bodyOffset) {
  return storage + (kBodyAlignment - bodyOffset % kBodyAlignment) % kBodyAlignment;
}

void HandOffResponse(CSensorData& sensor, const uint8_t* message) {
  {
    std::lock_guard<std::mutex> slot(sensor.m_responseSlotMutex);
    std::memcpy(sensor.m_Response.bytes, message, kCommandMessageSize);
  }
  if (ResponseEvent* event = sensor.m_hResponseEvent.load()) {
    event->Set();
  }
}

void NoticeEyePose() {
  std::fputs("[Eye Pose] received\n", stdout);
  std::fflush(stdout);
}

void Dispatch(CSensorData& sensor, ReaderRun& run, int32_t version, const uint8_t* frame,
              size_t bodyOffset) {
  const uint8_t* body = frame + bodyOffset;
  if (version == USB_PROTOCOL_1_2 || version == USB_PROTOCOL_1_1) {
    switch (frame[version == USB_PROTOCOL_1_2 ? 1 : 0]) {
      case PKT_RESPONSE:
        HandOffResponse(sensor, body);
        break;
      case PKT_IMU:
        DeliverImu(sensor, body);
        break;
      case PKT_POSE:
        DeliverPose(sensor, run, body);
        break;
      case PKT_EYE_POSE:
        NoticeEyePose();
        break;
      default:
        break;
    }
    return;
  }
  switch (frame[0]) {
    case PKT1_0_IMU:
      DeliverImu(sensor, body);
      break;
    case PKT1_0_POSE:
      DeliverPose(sensor, run, body);
      break;
    case PKT1_0_EYE_POSE:
      NoticeEyePose();
      break;
    case PKT1_0_IGNORED:
      break;
    default:
      HandOffResponse(sensor, frame);
      break;
  }
}

void HandleReadFailure(CSensorData& sensor, ReaderRun& run, uint32_t error) {
  if (error == platform::kErrorTimeout) {
    CountReadTimeout(sensor, run);
    return;
  }
  const bool once = error == platform::kErrorBadCommand || error == platform::kErrorIoPending;
  if (once && run.suppressed) {
    return;
  }
  g_logging.Log(LOG_ERROR, "WinUSBBulkRead failed (%d)", static_cast<int>(error));
  NotifyReadError(sensor, run, error);
  if (once) {
    run.suppressed = true;
  }
}

}  // namespace

bool OnReaderThread() { return t_onReaderThread; }

uint32_t ReaderThreadProc(void* sensorData) {
  CSensorData& sensor = *static_cast<CSensorData*>(sensorData);
  const ReaderThreadMark mark;
  platform::RaiseCurrentThreadToTimeCritical();
  const int32_t version = sensor.m_nProtocolVersion.load();
  const InboundLayout layout = InboundLayoutFor(version);
  ReaderRun run;
  run.lastPoseTime = HostTimeNs();
  alignas(kBodyAlignment) uint8_t storage[kInboundFrameCapacity + kBodyAlignment] = {};
  uint8_t* const frame = AlignedFrame(storage, layout.bodyOffset);
  if (sensor.m_bStop.load() != 0) {
    return 0;
  }
  for (;;) {
    if (version == USB_PROTOCOL_1_0) {
      std::memset(frame, 0, layout.readSize);
    }
    const uint32_t result = sensor.WinUSBBulkRead(frame, static_cast<uint32_t>(layout.readSize));
    if (result == platform::kErrorOperationAborted && sensor.m_bStop.load() != 0) {
      return 0;  // the closing aborted the read; nothing to report
    }
    const bool dropped = version == USB_PROTOCOL_1_2 && result == 0 && frame[0] != kFrameMarker;
    if (!dropped) {
      if (result != platform::kErrorTimeout) {
        run.timeoutStreak = 0;
      }
      if (result != 0) {
        HandleReadFailure(sensor, run, result);
      } else {
        run.suppressed = false;
        Dispatch(sensor, run, version, frame, layout.bodyOffset);
      }
    }
    uint32_t pauseMs = 0;
    if (result == 0 || result == platform::kErrorTimeout) {
      run.failingSince = -1.0;
    } else {
      pauseMs = PauseAfterFailure(run);
    }
    if (sensor.m_bStop.load() != 0) {
      return 0;
    }
    if (pauseMs != 0) {
      platform::SleepMs(pauseMs);
    }
  }
}
