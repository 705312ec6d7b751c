// The parameter commands over scripted replies: GetParam (sized and size queries), the tracking
// mode and the supported-modes list of get_tracking_mode, SetParam and SetTrackingMode. Every
// request must be the one the wire format gives, every result the one the reply calls for, and no
// byte of the host's buffer may be written beyond the text and its terminator.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "emulator/commands.h"
#include "scripted_sensor.h"
#include "sensor/sensor_data.h"

namespace {

// Each Check function reads one call's arguments from the input, makes the call, takes the
// transactions the device recorded and replays them through an Expect function that works out the
// requests and the result on its own. The reply bytes follow the arguments in the input, so
// arguments must be read in full before the call, in the order in which SeedInputs writes them. A
// model that expects no request simply doesn't ask for one, and ExpectAllTaken then fails if the
// library sent it.
constexpr char kModeName[] = "tracker-tracking-mode";
constexpr char kSupportedName[] = "tracker-supported-tracking-modes";
constexpr uint8_t kGuard = 0xA5;
// Preset in the out parameters, to tell a value that was never written from a stored 0, which is a
// legitimate answer for an unknown mode name.
constexpr int kUntouched = 0x5A5A5A5A;

struct Mode {
  int mode;
  const char* name;
};
// The values are single bits, so the supported modes combine by OR: all three give 7.
constexpr Mode kModes[] = {{1, "rotational"}, {2, "positional"}, {4, "rotational_mag"}};

// kOps is the count of operations and the modulus for the input's operation byte, so a new
// operation goes before it.
enum Op : uint8_t { kGetParam, kGetTrackingMode, kSetParam, kSetTrackingMode, kOps };

// Checks the transactions of one call in order against what the call must have sent.
class Transactions {
 public:
  Transactions(std::vector<Transaction> taken, int32_t version)
      : taken_(std::move(taken)), version_(version) {}

  // Checks the count before indexing, as a missing request must abort here. The returned reference
  // points into taken_, so it is valid only while this object lives.
  const Transaction& Next(const CommandMessage& request) {
    FUZZ_CHECK(next_ < taken_.size(), "request %zu of command %u was never sent", next_ + 1,
               static_cast<unsigned>(request.command()));
    const Transaction& transaction = taken_[next_++];
    FUZZ_CHECK(transaction.frame == ExpectedFrame(version_, request),
               "request of command %u is not the one the wire format gives",
               static_cast<unsigned>(request.command()));
    return transaction;
  }
  // Call this after the last Next. It catches surplus requests, such as one sent after a failure
  // that should have ended the call.
  void ExpectAllTaken() const {
    FUZZ_CHECK(next_ == taken_.size(), "%zu requests sent, %zu expected", taken_.size(), next_);
  }

 private:
  std::vector<Transaction> taken_;
  size_t next_ = 0;
  int32_t version_;
};

// Kinds 0 and 1 modulo 3 take no further input; kind 2 reads a length of 0 to 299, which reaches
// past what the one-byte length field can hold.
std::string Name(script::Reader& in, uint8_t kind) {
  if (kind % 3 == 0) return kModeName;
  if (kind % 3 == 1) return kSupportedName;
  std::vector<uint8_t> bytes = in.Bytes(in.Le16() % 300);
  std::string name(bytes.begin(), bytes.end());
  // The library gets the name as a C string, while the model uses name.size(); an embedded NUL
  // would make the two disagree about its length.
  for (char& c : name) c = c == '\0' ? 'n' : c;
  return name;
}

// The payload is the bare name without a terminator. The caller must have checked that it fits,
// because the copy has no bound of its own.
CommandMessage GetParamRequest(const std::string& name) {
  CommandMessage request;
  request.bytes[kCommandOffset] = CMD_GET_PARAM;
  request.bytes[kLengthOffset] = static_cast<uint8_t>(name.size());
  std::memcpy(request.payload(), name.data(), name.size());
  return request;
}

// GetParam as the wire format and the reply decide it: -1 or 0, with the value length (size
// query) or the text (read).
struct ParamRead {
  int result = -1;
  uint32_t valueLength = 0;
  std::string text;
};

ParamRead ExpectGetParam(Transactions& sent, const std::string& name, bool withBuffer,
                         uint32_t capacity) {
  ParamRead read;
  // Refused before anything is sent: no transaction is consumed, so a request from the library in
  // these cases fails the run.
  if ((withBuffer && capacity == 0) || name.size() > kCommandPayloadCapacity) return read;
  const Transaction& transaction = sent.Next(GetParamRequest(name));
  if (!Succeeded(transaction, CMD_GET_PARAM)) return read;
  const Message& reply = transaction.slot;
  const uint32_t length = reply[kLengthOffset];
  const uint32_t valueLength = reply[kPayloadOffset];
  // The first payload byte is the value length. It may equal the payload length but not exceed it,
  // and a value length of 0 counts as a failed read.
  if (length == 0 || valueLength > length || valueLength == 0) return read;
  read.result = 0;
  read.valueLength = valueLength;
  // The text is bounded by the payload length, a NUL or the capacity, not by valueLength. With
  // capacity 4, "rotational" becomes "rota", and the terminator is the fifth byte in the buffer.
  for (uint32_t i = 1; i < length && read.text.size() < capacity; ++i) {
    const char c = static_cast<char>(reply[kPayloadOffset + i]);
    if (c == '\0') break;
    read.text += c;
  }
  return read;
}

void CheckGetParam(script::Reader& in, ScriptedDevice& device, int32_t version) {
  const std::string name = Name(in, in.Byte());
  const uint8_t flags = in.Byte();
  const bool withBuffer = (flags & 1) == 0;
  const bool nullName = (flags & 2) != 0;
  const bool nullLength = (flags & 4) != 0;
  // With a buffer, 0 is the capacity that GetParam must refuse; a size query reads this byte too
  // but doesn't pass it on.
  const uint32_t capacity = in.Byte();
  // Exactly the capacity and its terminator, then guard bytes.
  std::vector<char> buffer(capacity + 1 + 16, static_cast<char>(kGuard));
  // For a size query this is a marker that must survive a failed call.
  uint32_t length = withBuffer ? capacity : 0xC0FFEEu;
  const int result =
      g_sensorData.GetParam(nullName ? nullptr : name.c_str(), nullLength ? nullptr : &length,
                            withBuffer ? buffer.data() : nullptr);
  Transactions sent(device.Take(), version);
  ParamRead expected;
  // With a null name or length, expected keeps its -1 and no request is allowed.
  if (!nullName && !nullLength) expected = ExpectGetParam(sent, name, withBuffer, capacity);
  sent.ExpectAllTaken();
  FUZZ_CHECK(result == expected.result, "GetParam returned %d, not %d", result, expected.result);
  if (withBuffer) {
    FUZZ_CHECK(length == capacity, "GetParam changed the capacity");
    // Stays 0 on failure, so the whole buffer must still hold guard bytes. On success at capacity
    // 4 with the text cut, 5 of the 21 bytes are written and 16 are checked.
    size_t written = 0;
    if (result == 0) {
      written = expected.text.size() + 1;
      FUZZ_CHECK(std::memcmp(buffer.data(), expected.text.c_str(), written) == 0,
                 "the text is not the reply's");
    }
    for (size_t i = written; i < buffer.size(); ++i) {
      FUZZ_CHECK(static_cast<uint8_t>(buffer[i]) == kGuard, "byte %zu of %u written", i, capacity);
    }
  } else if (!nullLength) {
    FUZZ_CHECK(length == (result == 0 ? expected.valueLength : 0xC0FFEEu),
               "the size query stored %u", length);
  }
}

// Needs an exact match. Unknown text gives 0, which is still a successful read.
int ModeOf(const std::string& text) {
  for (const Mode& known : kModes) {
    if (text == known.name) return known.mode;
  }
  return 0;
}

// Up to three requests in a fixed order: the mode, the size of the supported list, then the list.
// The first failure ends the sequence, but a mode already stored stays stored.
void CheckGetTrackingMode(script::Reader& in, ScriptedDevice& device, int32_t version) {
  const uint8_t flags = in.Byte();
  int mode = kUntouched;
  int supported = kUntouched;
  const bool wantMode = (flags & 1) == 0;
  const bool wantSupported = (flags & 2) == 0;
  const int result =
      get_tracking_mode(wantMode ? &mode : nullptr, wantSupported ? &supported : nullptr);
  Transactions sent(device.Take(), version);
  int expectedResult = 0;
  int expectedMode = kUntouched;
  int expectedSupported = kUntouched;
  if (wantMode) {
    // The mode is read with a capacity of 32, so longer text is cut before it is compared with the
    // known names.
    const ParamRead read = ExpectGetParam(sent, kModeName, true, 32);
    if (read.result != 0) {
      expectedResult = 1;
    } else {
      expectedMode = ModeOf(read.text);
    }
  }
  if (wantSupported && expectedResult == 0) {
    const ParamRead size = ExpectGetParam(sent, kSupportedName, false, 0);
    // The list is read with the capacity the size query reported, which is never 0 on success. A
    // failed query is passed on as the result, with no second request.
    const ParamRead list =
        size.result == 0 ? ExpectGetParam(sent, kSupportedName, true, size.valueLength) : size;
    if (list.result != 0) {
      expectedResult = 1;
    } else {
      expectedSupported = 0;
      for (const Mode& known : kModes) {
        // This is a substring search, so "rotational_mag" also matches "rotational": a list with
        // only that name gives 4 | 1 = 5.
        if (list.text.find(known.name) != std::string::npos) expectedSupported |= known.mode;
      }
    }
  }
  sent.ExpectAllTaken();
  FUZZ_CHECK(result == expectedResult, "get_tracking_mode returned %d", result);
  FUZZ_CHECK(mode == expectedMode, "mode %d, not %d", mode, expectedMode);
  FUZZ_CHECK(supported == expectedSupported, "supported %d, not %d", supported, expectedSupported);
}

int32_t ExpectSetParam(Transactions& sent, const std::string& name, const std::string& value) {
  // Two length bytes share the payload with the texts, and 255 - 2 = 253 is the most that a
  // one-byte payload length can describe. Longer input gives -2 and sends nothing.
  if (name.size() + value.size() > 253) return -2;
  CommandMessage request;
  request.bytes[kCommandOffset] = CMD_SET_PARAM;
  // The payload is name length, name, value length, value: "name" and "value" take 2 + 4 + 5 = 11
  // bytes.
  request.bytes[kLengthOffset] = static_cast<uint8_t>(2 + name.size() + value.size());
  uint8_t* payload = request.payload();
  payload[0] = static_cast<uint8_t>(name.size());
  std::copy(name.begin(), name.end(), payload + 1);
  payload[1 + name.size()] = static_cast<uint8_t>(value.size());
  std::copy(value.begin(), value.end(), payload + 2 + name.size());
  const Transaction& transaction = sent.Next(request);
  if (!Succeeded(transaction, CMD_SET_PARAM)) return -1;
  // Only the reply's own payload bytes count; the rest of the response stays zero.
  uint8_t result[4] = {};
  const size_t length = transaction.slot[kLengthOffset];
  // A short reply is zero-extended: a single byte 5 reads as 5, and an empty payload as 0. Bytes
  // after the fourth are ignored.
  std::memcpy(result, transaction.slot.data() + kPayloadOffset, length < 4 ? length : 4);
  return static_cast<int32_t>(LoadLe32(result));
}

void CheckSetParam(script::Reader& in, ScriptedDevice& device, int32_t version) {
  const std::string name = Name(in, in.Byte());
  std::vector<uint8_t> bytes = in.Bytes(in.Byte());
  std::string value(bytes.begin(), bytes.end());
  // As in Name, a NUL would cut the value short for the library but not for the model.
  for (char& c : value) c = c == '\0' ? 'v' : c;
  const int32_t result = g_sensorData.SetParam(name.c_str(), value.c_str());
  Transactions sent(device.Take(), version);
  const int32_t expected = ExpectSetParam(sent, name, value);
  sent.ExpectAllTaken();
  FUZZ_CHECK(result == expected, "SetParam returned %d, not %d", result, expected);
}

void CheckSetTrackingMode(script::Reader& in, ScriptedDevice& device, int32_t version) {
  // -128 to 127: the three modes, and values on either side of them.
  const int mode = static_cast<int>(in.Byte()) - 128;
  const int result = g_sensorData.SetTrackingMode(mode);
  Transactions sent(device.Take(), version);
  // An unknown mode gives -1 without a request; a known one gives whatever setting the parameter
  // returns.
  int expected = -1;
  for (const Mode& known : kModes) {
    if (known.mode == mode) expected = ExpectSetParam(sent, kModeName, known.name);
  }
  sent.ExpectAllTaken();
  FUZZ_CHECK(result == expected, "SetTrackingMode(%d) returned %d, not %d", mode, result, expected);
}

std::vector<uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunCommandScript(data, size, [](script::Reader& in, ScriptedDevice& device, int32_t version) {
    // The modulo keeps the value below kOps, so default stands for kSetTrackingMode alone.
    switch (in.Byte() % kOps) {
      case kGetParam:
        CheckGetParam(in, device, version);
        break;
      case kGetTrackingMode:
        CheckGetTrackingMode(in, device, version);
        break;
      case kSetParam:
        CheckSetParam(in, device, version);
        break;
      default:
        CheckSetTrackingMode(in, device, version);
        break;
    }
  });
  return 0;
}

// Each version: the emulated device's own answers to every parameter call, then the faults.
std::vector<std::vector<uint8_t>> SeedInputs() {
  std::vector<std::vector<uint8_t>> seeds;
  for (uint32_t version = 0; version < 3; ++version) {
    // Made anew for each version, because SetParamReply below gets a pointer to it and each
    // version should start from the defaults.
    emulator::ParamStore params = emulator::DefaultParams();
    script::Writer out;
    out.Byte(version);
    // After the operation come the name kind, the flags and the capacity: here the mode name, a
    // buffer and 32.
    out.Byte(kGetParam).Byte(0).Byte(0).Byte(32);
    ScriptedDevice::Respond(out, emulator::GetParamReply(params, Text(kModeName)));
    out.Byte(kGetParam).Byte(1).Byte(1).Byte(0);
    ScriptedDevice::Respond(out, emulator::GetParamReply(params, Text(kSupportedName)));
    out.Byte(kGetParam).Byte(1).Byte(0).Byte(4);  // truncated
    ScriptedDevice::Respond(out, emulator::GetParamReply(params, Text(kSupportedName)));
    out.Byte(kGetTrackingMode).Byte(0);
    // Three replies for one call, in the order of its requests: mode, list size, list.
    ScriptedDevice::Respond(out, emulator::GetParamReply(params, Text(kModeName)));
    ScriptedDevice::Respond(out, emulator::GetParamReply(params, Text(kSupportedName)));
    ScriptedDevice::Respond(out, emulator::GetParamReply(params, Text(kSupportedName)));
    for (const Mode& known : kModes) {
      // Built by hand in the layout ExpectSetParam uses, with the array's terminator left out of
      // both length and text.
      std::vector<uint8_t> payload{static_cast<uint8_t>(sizeof kModeName - 1)};
      payload.insert(payload.end(), kModeName, kModeName + sizeof kModeName - 1);
      payload.push_back(static_cast<uint8_t>(std::strlen(known.name)));
      payload.insert(payload.end(), known.name, known.name + std::strlen(known.name));
      // Undoes the subtraction in CheckSetTrackingMode: mode 4 is written as 132.
      out.Byte(kSetTrackingMode).Byte(static_cast<uint32_t>(known.mode + 128));
      ScriptedDevice::Respond(out, emulator::SetParamReply(&params, payload));
    }
    // Kind 2 brings its own name, with a two-byte length before it; the value has a one-byte
    // length.
    out.Byte(kSetParam).Byte(2).Le16(4).Bytes(Text("name")).Byte(5).Bytes(Text("value"));
    ScriptedDevice::Respond(out, emulator::IntReply(emulator::kSetParamRejected));
    // The last four calls have the same arguments, so only what the device does with the request
    // differs.
    out.Byte(kGetParam).Byte(0).Byte(0).Byte(32);
    ScriptedDevice::RespondNothing(out);
    out.Byte(kGetParam).Byte(0).Byte(0).Byte(32);
    ScriptedDevice::FailWrite(out, 121);
    out.Byte(kGetParam).Byte(0).Byte(0).Byte(32);
    // The reply carries the response code of another command than the one sent.
    ScriptedDevice::RespondWithCode(out, ResponseCodeFor(CMD_GET_VR_MODE), emulator::IntReply(1));
    out.Byte(kGetParam).Byte(0).Byte(0).Byte(32);
    ScriptedDevice::RespondStale(out);
    seeds.push_back(out.bytes());
  }
  return seeds;
}
