/*
 * Carries one command to the device and waits for its answer. SendCommandLocked enters the gate,
 * clears the response event, writes the frame, waits for the signal, then copies the shared
 * response slot and checks that it answers this command. Event and slot are shared by all
 * commands, so g_commandMutex is held over the whole exchange. The Locked variants are for callers
 * that already hold it; the other two take it themselves and must not be called with it held.
 */
#include <mutex>

#include "command/outgoing_frame.h"
#include "diagnostics/logging.h"
#include "protocol/usb_interface.h"
#include "sensor/library_state.h"
#include "sensor/sensor_data.h"

namespace {

constexpr uint32_t kResponseTimeoutMs = 12000;

// The transaction's hold on the command gate, released on every path.
class InFlight {
 public:
  explicit InFlight(CommandGate& gate) : gate_(gate), admitted_(gate.Enter()) {}
  ~InFlight() {
    // A refused Enter must not be paired with a Leave.
    if (admitted_) gate_.Leave();
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  bool admitted() const { return admitted_; }

 private:
  CommandGate& gate_;
  const bool admitted_;
};

}  // namespace

int CSensorData::SendCommand(const CommandRequest& request, CommandResponse& response) {
  std::lock_guard<std::mutex> lock(g_commandMutex);
  return SendCommandLocked(request, response);
}

int CSensorData::SendCommandLocked(const CommandRequest& request, CommandResponse& response) {
  // Outside the gate no reader would store the answer: nothing is written,
  // and the host hears what it hears of a device that is not open.
  const InFlight inFlight(m_commandGate);
  if (!inFlight.admitted()) {
    g_logging.Log(LOG_ERROR, "WinUSBBulkWrite failed (%d)",
                  static_cast<int>(platform::kErrorInvalidHandle));
    return -1;
  }
  uint8_t frame[kOutgoingFrameCapacity];
  size_t length = BuildOutgoingFrame(m_nProtocolVersion.load(), request, frame);
  ResponseEvent* event = m_hResponseEvent.load();
  if (event != nullptr) {
    // Cleared before the write: a signal left by an earlier, timed-out command would end this wait
    // at once, and clearing after the write could erase this command's own answer.
    event->Reset();
  }
  uint32_t written = WinUSBBulkWrite(frame, static_cast<uint32_t>(length));
  if (written != 0) {
    g_logging.Log(LOG_ERROR, "WinUSBBulkWrite failed (%d)", static_cast<int>(written));
    return -1;
  }
  if (event == nullptr || event->Wait(kResponseTimeoutMs) != ResponseEvent::WaitResult::Signaled) {
    g_logging.Log(LOG_ERROR, "Receive command response (%d) failed",
                  static_cast<int>(request.command()));
    return -1;
  }
  CommandResponse received;
  {
    std::lock_guard<std::mutex> slot(m_responseSlotMutex);
    received = m_Response;
  }
  response.bytes[kCommandOffset] = received.command();
  response.bytes[kLengthOffset] = received.length();
  uint8_t answered = ResponseCodeFor(received.command());
  bool matches = answered == request.command();
  g_logging.Log(matches ? LOG_INFO : LOG_ERROR,
                "Received command %u for command %u Received Length %d",
                static_cast<unsigned>(answered), static_cast<unsigned>(request.command()),
                static_cast<int>(received.length()));
  // A late answer to a different, earlier command ends here; response then has its code and length
  // but not its payload.
  if (!matches) {
    return -1;
  }
  std::memcpy(response.payload(), received.payload(), received.length());
  return 0;
}

int32_t CSensorData::SendEmptyCommandWithIntReturn(uint8_t command) {
  std::lock_guard<std::mutex> lock(g_commandMutex);
  return SendEmptyCommandWithIntReturnLocked(command);
}

// A result of -1 can mean a failed exchange or a device that answered -1; only the log tells them
// apart.
int32_t CSensorData::SendEmptyCommandWithIntReturnLocked(uint8_t command) {
  CommandResponse response;
  if (SendCommandLocked(MakeRequest(command), response) != 0) {
    return -1;
  }
  if (response.length() != 4) {
    g_logging.Log(LOG_ERROR, "SendEmptyCommandWithIntReturn: invalid payload size");
    return -1;
  }
  return static_cast<int32_t>(LoadLe32(response.payload()));
}
