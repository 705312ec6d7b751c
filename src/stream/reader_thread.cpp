#include "stream/reader_thread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "diagnostics/logging.h"
#include "interface/library_state.h"
#include "interface/sensor_data.h"
#include "stream/delivery.h"
#include "stream/inbound_frame.h"

namespace {

// A device that is gone fails every read at once; the pause keeps such a
// storm from holding a core at time-critical priority.
constexpr uint32_t kFirstBackoffMs = 2;
constexpr uint32_t kBackoffCapMs = 100;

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

uint32_t ReaderThreadProc(void* sensorData) {
  CSensorData& sensor = *static_cast<CSensorData*>(sensorData);
  platform::RaiseCurrentThreadToTimeCritical();
  const int32_t version = sensor.m_nProtocolVersion.load();
  const InboundLayout layout = InboundLayoutFor(version);
  ReaderRun run;
  run.lastPoseTime = HostTimeNs();
  uint8_t frame[kInboundFrameCapacity] = {};
  if (sensor.m_bStop.load() != 0) {
    return 0;
  }
  uint32_t backoffMs = 0;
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
    if (result == 0 || result == platform::kErrorTimeout) {
      backoffMs = 0;
    } else {
      backoffMs = backoffMs == 0 ? kFirstBackoffMs : std::min(backoffMs * 2, kBackoffCapMs);
    }
    if (sensor.m_bStop.load() != 0) {
      return 0;
    }
    if (backoffMs != 0) {
      platform::SleepMs(backoffMs);
    }
  }
}
