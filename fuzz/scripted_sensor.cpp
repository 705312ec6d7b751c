/*
 * Puts the global sensor object into an opened state on the scripted pipes and plays the device's
 * side of each command from the fuzz input. A write made by a call under test lands in OnWrite,
 * which takes the next answer from the same script, fills the response slot, sets or cancels the
 * event, and records a transaction that the target collects with Take. The static builders produce
 * the bytes OnWrite parses, so the two must change together.
 */
#include "scripted_sensor.h"

#include <cstring>
#include <mutex>

#include "check.h"
#include "scripted_platform.h"
#include "sensor/sensor_data.h"

namespace {

// The order is part of the script format: OnWrite reduces a byte modulo kKinds, so 7 selects
// kStale, and reordering would change what existing inputs mean.
enum AnswerKind : uint8_t { kAnswer, kAnswerWithCode, kStale, kNoAnswer, kWriteFails, kKinds };

}  // namespace

// Reset drops the write handler, so this must run before a ScriptedDevice is constructed.
void OpenScriptedSensor(int32_t version) {
  scripted::Reset();
  CSensorData& sensor = g_sensorData;
  sensor.m_nProtocolVersion.store(version);
  sensor.m_hWinUsb.store(scripted::Usb());
  sensor.m_Response.Clear();
  sensor.m_responseEvent.Create();
  sensor.m_hResponseEvent.store(&sensor.m_responseEvent);
  sensor.m_bStop.store(0);
  sensor.m_commandGate.Open();
  sensor.m_bRawDataEnabled.store(0);
  sensor.m_nTimeoutLimit.store(-1);
  sensor.m_bRestartCancelled.store(false);
  sensor.m_hRestartThread = nullptr;
  sensor.m_pfnPoseCallback.Store(nullptr, nullptr);
  sensor.m_pfnImuCallback.Store(nullptr, nullptr);
  g_logging.m_bEnabled.store(1);
}

std::vector<uint8_t> ExpectedFrame(int32_t version, const CommandMessage& request) {
  std::vector<uint8_t> frame;
  if (version != 1 && version != 2) {
    frame.assign(request.bytes, request.bytes + kCommandMessageSize);
    return frame;
  }
  // Versions 1 and 2 carry the message at offset 8 of a zero-filled frame, with its size as a
  // little-endian word at offset 4; other versions send it bare.
  frame.assign(version == 2 ? 272 : 1008, 0);
  if (version == 2) {
    frame[0] = 0x01;
    frame[1] = 70;
  } else {
    frame[0] = 70;
  }
  StoreLe32(frame.data() + 4, kCommandMessageSize);
  std::memcpy(frame.data() + 8, request.bytes, kCommandMessageSize);
  return frame;
}

ScriptedDevice::ScriptedDevice(script::Reader& reader) : reader_(reader) {
  scripted::SetWriteHandler(
      [this](const uint8_t* data, uint32_t length) { return OnWrite(data, length); });
}

// The handler captures this object, so it must not outlive it.
ScriptedDevice::~ScriptedDevice() { scripted::SetWriteHandler(nullptr); }

// Leaves slot_ alone, since the next write still compares the sensor's slot with it.
std::vector<Transaction> ScriptedDevice::Take() {
  std::vector<Transaction> taken;
  taken.swap(transactions_);
  return taken;
}

uint32_t ScriptedDevice::OnWrite(const uint8_t* data, uint32_t length) {
  CSensorData& sensor = g_sensorData;
  // The slot is the target's alone: no reader stores into it behind the target's back.
  {
    std::lock_guard<std::mutex> lock(sensor.m_responseSlotMutex);
    FUZZ_CHECK(std::memcmp(sensor.m_Response.bytes, slot_.data(), slot_.size()) == 0,
               "the response slot changed outside a hand-off");
  }
  Transaction transaction;
  transaction.frame.assign(data, data + length);
  // A previous "no answer" cancelled the event; each write finds it as an opening made it.
  sensor.m_responseEvent.Create();
  // An ended script consumes nothing and gives no answer.
  const uint8_t kind = reader_.done() ? uint8_t{kNoAnswer} : reader_.Byte() % kKinds;
  const int32_t version = sensor.m_nProtocolVersion.load();
  const size_t commandAt = version == 1 || version == 2 ? 8 : 0;
  const uint8_t command = length > commandAt ? data[commandAt] : 0;
  switch (kind) {
    case kAnswer:
    case kAnswerWithCode: {
      Message reply{};
      reply[kCommandOffset] = kind == kAnswer ? ResponseCodeFor(command) : reader_.Byte();
      // The length field and the payload count are separate script bytes, so a reply may claim a
      // length that its payload does not have.
      reply[kLengthOffset] = reader_.Byte();
      const std::vector<uint8_t> payload = reader_.Bytes(reader_.Byte());
      std::copy(payload.begin(), payload.end(), reply.begin() + kPayloadOffset);
      // Keeps the copy that the check at the next write compares against.
      slot_ = reply;
      {
        std::lock_guard<std::mutex> lock(sensor.m_responseSlotMutex);
        std::memcpy(sensor.m_Response.bytes, reply.data(), reply.size());
      }
      sensor.m_responseEvent.Set();
      transaction.signalled = true;
      break;
    }
    case kStale:
      sensor.m_responseEvent.Set();
      transaction.signalled = true;
      break;
    case kNoAnswer:
      sensor.m_responseEvent.Cancel();
      break;
    default:
      transaction.writeResult = reader_.Le32();
      // A write that the seam reports as failed never reached the device.
      if (transaction.writeResult == 0) transaction.writeResult = platform::kErrorGenFailure;
      break;
  }
  transaction.slot = slot_;
  transactions_.push_back(std::move(transaction));
  return transactions_.back().writeResult;
}

// A stale answer counts too if the slot still holds a response to the same command.
bool Succeeded(const Transaction& transaction, uint8_t command) {
  return transaction.writeResult == 0 && transaction.signalled &&
         transaction.slot[kCommandOffset] == ResponseCodeFor(command);
}

// The size goes out twice, as length field and as count: three payload bytes give 0, 3, 3, then
// the bytes.
void ScriptedDevice::Respond(script::Writer& out, const std::vector<uint8_t>& payload) {
  out.Byte(kAnswer).Byte(static_cast<uint32_t>(payload.size()));
  out.Byte(static_cast<uint32_t>(payload.size())).Bytes(payload);
}

void ScriptedDevice::RespondWithCode(script::Writer& out, uint8_t code,
                                     const std::vector<uint8_t>& payload) {
  out.Byte(kAnswerWithCode).Byte(code).Byte(static_cast<uint32_t>(payload.size()));
  out.Byte(static_cast<uint32_t>(payload.size())).Bytes(payload);
}

void ScriptedDevice::RespondStale(script::Writer& out) { out.Byte(kStale); }
void ScriptedDevice::RespondNothing(script::Writer& out) { out.Byte(kNoAnswer); }
// An error of 0 still fails the write, because OnWrite replaces it with kErrorGenFailure.
void ScriptedDevice::FailWrite(script::Writer& out, uint32_t error) {
  out.Byte(kWriteFails).Le32(error);
}

void RunCommandScript(const uint8_t* data, size_t size, const ScriptedCall& call) {
  script::Reader in(data, size);
  const int32_t version = in.Byte() % 3;
  OpenScriptedSensor(version);
  // Calls and answers draw on one reader, so each pass must consume input, directly or through a
  // write, or the loop would not end.
  ScriptedDevice device(in);
  while (!in.done()) call(in, device, version);
}
