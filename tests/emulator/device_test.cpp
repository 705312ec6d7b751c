// The emulated device on its own, driven as a host would drive it: framed
// requests in, IN transfers out.
#include "emulator/device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using emulator::Device;
using emulator::Framing;
using emulator::InTransfer;
using emulator::Options;
using emulator::Reply;
using Bytes = std::vector<uint8_t>;

// Command codes of the requests. The tests expect an answer to carry 255 minus the command: 18
// gives 237, 20 gives 235 and 48 gives 207.
constexpr uint8_t kGetVrMode = 18;
constexpr uint8_t kStartVrMode = 20;
constexpr uint8_t kStopVrMode = 21;
constexpr uint8_t kGetParam = 25;
constexpr uint8_t kSetParam = 27;
constexpr uint8_t kReadBlob = 48;
constexpr uint32_t kGenerous = 5000;  // ms: anything expected comes long before
// ms: long enough for an answer that should not come to show up if it did.
constexpr uint32_t kAbsent = 300;

// How each protocol version frames what the host reads.
struct Version {
  const char* name;
  Framing framing;
  size_t frameSize;
  // Added to the 258 bytes of a response, this must stay within frameSize: 8 + 258 = 266 fits the
  // 272 of v1_2.
  size_t responseOffset;  // where the CommandResponse begins
  size_t typeOffset;
  size_t bodyOffset;  // of stream records
  uint8_t poseType;
  uint8_t imuType;
};

// The order matters: HostV1_2 picks its entry by index 2.
const Version kVersions[] = {
    {"v1_0", Framing::V1_0, 258, 0, 0, 3, 2, 1},
    {"v1_1", Framing::V1_1, 1008, 8, 0, 8, 84, 83},
    {"v1_2", Framing::V1_2, 272, 8, 1, 8, 84, 83},
};

// The top byte is widened before its shift, since as a signed int a value of 128 or more would run
// into the sign bit.
uint32_t Le32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0] | at[1] << 8 | at[2] << 16 |
                               static_cast<uint32_t>(at[3]) << 24);
}

// The upper half is widened first, because shifting a 32-bit value by 32 is undefined.
uint64_t Le64(const uint8_t* at) { return Le32(at) | static_cast<uint64_t>(Le32(at + 4)) << 32; }

// Copies the bits instead of casting the pointer, which would break the aliasing and alignment
// rules.
float LeFloat(const uint8_t* at) {
  const uint32_t bits = Le32(at);
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Appends the lowest byte first: 258 becomes 2, 1, 0, 0.
void PutLe32(Bytes* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

Bytes Text(const std::string& text) { return {text.begin(), text.end()}; }

// The host's side: requests framed as the library frames them.
class Host {
 public:
  Host(Device* device, const Version& version) : device_(device), version_(version) {}

  // Builds a 258-byte request: command, payload length, a zero byte, then the payload. The payload
  // may have at most 255 bytes, which is both what the length byte can hold and what is left after
  // the first three. v1_0 sends the request bare; the other versions put it behind an 8-byte
  // header.
  Bytes Frame(uint8_t command, const Bytes& payload) const {
    Bytes request(258, 0);
    request[0] = command;
    request[1] = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), request.begin() + 3);
    if (version_.framing == Framing::V1_0) return request;
    Bytes frame(version_.frameSize, 0);
    if (version_.framing == Framing::V1_2) frame[0] = 1;
    frame[version_.typeOffset] = 70;
    // The request size as two bytes: 2 + 1 * 256 = 258.
    frame[4] = 2;  // 258, little-endian
    frame[5] = 1;
    std::copy(request.begin(), request.end(), frame.begin() + 8);
    return frame;
  }

  // Does not wait for an answer; false means that the device did not take the write.
  bool Send(uint8_t command, const Bytes& payload = {}) {
    const Bytes frame = Frame(command, payload);
    return device_->Write(frame.data(), frame.size());
  }

  // v1_0 has no type byte that marks responses, so anything but the values 1, 2, 3 and 30 counts
  // as one. The frame must not be empty, which is why Response checks the status first.
  bool IsResponse(const Bytes& frame) const {
    switch (version_.framing) {
      case Framing::V1_0:
        return frame[0] != 1 && frame[0] != 2 && frame[0] != 3 && frame[0] != 30;
      case Framing::V1_1:
        return frame[0] == 70;
      case Framing::V1_2:
        return frame[0] == 1 && frame[1] == 70;
    }
    return false;
  }

  // Gives nullopt for a time-out and for a disconnect alike. A transfer that carries an error
  // status is still returned, so callers have to look at its status.
  std::optional<InTransfer> Next(uint32_t timeoutMs = kGenerous) {
    InTransfer transfer;
    if (device_->Read(&transfer, timeoutMs) != Device::ReadResult::Transfer) return std::nullopt;
    return transfer;
  }

  // The next response's CommandResponse, skipping stream packets.
  std::optional<Bytes> Response(uint32_t timeoutMs = kGenerous) {
    // The time-out applies to each read, so with a running stream the whole wait can last longer
    // than timeoutMs.
    while (std::optional<InTransfer> transfer = Next(timeoutMs)) {
      if (transfer->status == 0 && IsResponse(transfer->bytes)) {
        const auto begin =
            transfer->bytes.begin() + static_cast<std::ptrdiff_t>(version_.responseOffset);
        // Cuts off header and padding, so that callers find the code at 0, the length at 1 and the
        // payload at 3 in each version.
        return Bytes(begin, begin + 258);
      }
    }
    return std::nullopt;
  }

  // Takes the first response that arrives without matching it to the command, so an answer left
  // over from an earlier Send would be mistaken for this one. A refused write and a missing answer
  // both give nullopt.
  std::optional<Bytes> Transact(uint8_t command, const Bytes& payload = {},
                                uint32_t timeoutMs = kGenerous) {
    if (!Send(command, payload)) return std::nullopt;
    return Response(timeoutMs);
  }

 private:
  Device* device_;
  const Version& version_;
};

// Stays within the 258 bytes even for the largest length, since 3 + 255 = 258.
Bytes PayloadOf(const Bytes& response) {
  return {response.begin() + 3, response.begin() + 3 + response[1]};
}

// A wrong length is recorded as a failure but does not end the test; the four bytes are still
// read.
int32_t IntOf(const Bytes& response) {
  EXPECT_EQ(response[1], 4);
  return static_cast<int32_t>(Le32(&response[3]));
}

// With both rates at 0 the device generates no poses or IMU records of its own, so the answers and
// the packets a test injects are what it reads.
Options Quiet(Framing framing) {
  Options options;
  options.framing = framing;
  options.poseHz = 0;
  options.imuHz = 0;
  return options;
}

// The host keeps a pointer to the device, so the device must outlive it.
Host HostV1_2(Device* device) { return {device, kVersions[2]}; }

// ---- Per version -----------------------------------------------------------

void PrintTo(const Version& version, std::ostream* out) { *out << version.name; }

class DevicePerVersion : public testing::TestWithParam<Version> {};

TEST_P(DevicePerVersion, AnswersVrModeCommandsInItsFraming) {
  const Version& version = GetParam();
  Device device(Quiet(version.framing));
  Host host(&device, version);

  // The first answer is read raw rather than through Transact, so that the size and header of the
  // whole frame can be checked too.
  ASSERT_TRUE(host.Send(kGetVrMode));
  InTransfer transfer;
  ASSERT_EQ(device.Read(&transfer, kGenerous), Device::ReadResult::Transfer);
  ASSERT_EQ(transfer.bytes.size(), version.frameSize);
  ASSERT_TRUE(host.IsResponse(transfer.bytes));
  const uint8_t* response = &transfer.bytes[version.responseOffset];
  EXPECT_EQ(response[0], 237);
  EXPECT_EQ(response[1], 4);
  // Mode 0 before the start; the same query gives 1 after it.
  EXPECT_EQ(Le32(response + 3), 0u);

  std::optional<Bytes> started = host.Transact(kStartVrMode);
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)[0], 235);
  EXPECT_EQ(IntOf(*started), 0);
  std::optional<Bytes> mode = host.Transact(kGetVrMode);
  ASSERT_TRUE(mode);
  EXPECT_EQ(IntOf(*mode), 1);
  std::optional<Bytes> stopped = host.Transact(kStopVrMode);
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)[0], 234);
  EXPECT_FALSE(device.vrMode());

  const std::vector<Bytes> received = device.OutTransfers();
  // The four writes are get, start, get and stop. The record keeps them byte for byte, header
  // included.
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0], host.Frame(kGetVrMode, {}));
  EXPECT_EQ(received[1], host.Frame(kStartVrMode, {}));
}

TEST_P(DevicePerVersion, StreamsAMovingHeadWhileVrModeIsOn) {
  const Version& version = GetParam();
  Options options;
  options.framing = version.framing;
  Device device(options);
  Host host(&device, version);
  InTransfer transfer;
  EXPECT_EQ(device.Read(&transfer, kAbsent), Device::ReadResult::Timeout)
      << "no stream before start";

  // The start's answer has to come before the first pose and IMU record: Transact would skip an
  // earlier one, and the numbering checks below would then miss number 0.
  ASSERT_TRUE(host.Transact(kStartVrMode));
  std::vector<uint64_t> poseTimes;
  std::vector<int64_t> imuTimes;
  // Runs until both kinds have reached 100, so the more frequent kind ends up with more.
  while (poseTimes.size() < 100 || imuTimes.size() < 100) {
    std::optional<InTransfer> next = host.Next();
    ASSERT_TRUE(next) << "stream stalled";
    ASSERT_EQ(next->bytes.size(), version.frameSize);
    const uint8_t* record = &next->bytes[version.bodyOffset];
    const uint8_t type = next->bytes[version.typeOffset];
    if (type == version.poseType) {
      float norm = 0;
      // The first 16 bytes are the orientation quaternion, whose squared components add up to 1
      // for a valid rotation.
      for (size_t i = 0; i < 4; ++i) norm += LeFloat(record + 4 * i) * LeFloat(record + 4 * i);
      EXPECT_NEAR(norm, 1.0f, 1e-4f);
      EXPECT_NEAR(LeFloat(record + 20), 1.6f, 0.05f) << "head height";
      // Stored before the number is checked, hence the size minus one: the first pose must carry
      // 0.
      poseTimes.push_back(Le64(record + 32));
      // Numbered in bytes the library does not read, from 0 on, so a host sees every loss.
      EXPECT_EQ(Le32(record + 28), poseTimes.size() - 1);
    } else {
      ASSERT_EQ(type, version.imuType);
      imuTimes.push_back(static_cast<int64_t>(Le64(record + 120)));
      EXPECT_EQ(Le32(record + 128), imuTimes.size() - 1);
    }
  }
  // Strictly greater, so a repeated timestamp fails as well.
  for (size_t i = 1; i < poseTimes.size(); ++i) ASSERT_GT(poseTimes[i], poseTimes[i - 1]);
  for (size_t i = 1; i < imuTimes.size(); ++i) ASSERT_GT(imuTimes[i], imuTimes[i - 1]);

  // Transact reads past the stream packets queued ahead of the answer, so whatever arrives after
  // this was sent after the stop.
  ASSERT_TRUE(host.Transact(kStopVrMode));
  EXPECT_EQ(device.Read(&transfer, kAbsent), Device::ReadResult::Timeout)
      << "nothing follows the stop's answer";
  // At least, not equal: the packets skipped while waiting for the stop's answer were sent but not
  // collected here.
  EXPECT_GE(device.posesSent(), poseTimes.size());
  EXPECT_GE(device.imuSent(), imuTimes.size());
}

// The version names use underscores because a GoogleTest name may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Versions, DevicePerVersion, testing::ValuesIn(kVersions),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- Commands ----------------------------------------------------------------

struct BlobCase {
  uint16_t type;
  size_t chunkSize;
};

void PrintTo(const BlobCase& blob, std::ostream* out) {
  *out << "type " << blob.type << ", chunks of " << blob.chunkSize;
}

class DeviceBlobs : public testing::TestWithParam<BlobCase> {};

// Asks for the size first, then reads from the offset reached so far until the pieces add up to
// it. The device may return fewer bytes than requested, down to its chunk size, so each step goes
// by the count in the reply.
TEST_P(DeviceBlobs, ChunkedReadReassemblesTheBlob) {
  Device device(Quiet(Framing::V1_2));
  Host host = HostV1_2(&device);
  device.SetBlobChunkSize(GetParam().chunkSize);
  // Ten bytes in front of each blob payload: offset in 4, count in 4, type in 2. The type's high
  // byte is fixed at 0, so this helper serves types below 256.
  const auto header = [&](uint32_t offset, int32_t count) {
    Bytes payload;
    PutLe32(&payload, offset);
    PutLe32(&payload, static_cast<uint32_t>(count));
    payload.push_back(static_cast<uint8_t>(GetParam().type));
    payload.push_back(0);
    return payload;
  };

  // A count of -1 asks for the size instead of data.
  std::optional<Bytes> sizeReply = host.Transact(kReadBlob, header(0, -1));
  ASSERT_TRUE(sizeReply);
  ASSERT_EQ((*sizeReply)[0], 207);
  // Skips the 3 bytes before the payload and the 4 of the offset; the count field of this reply
  // holds the total size.
  const uint32_t total = Le32(&(*sizeReply)[3 + 4]);
  EXPECT_GT(total, 1024u) << "a realistic blob of a few KB";
  EXPECT_LT(total, 16384u);

  Bytes assembled;
  while (assembled.size() < total) {
    const auto offset = static_cast<uint32_t>(assembled.size());
    std::optional<Bytes> reply =
        host.Transact(kReadBlob, header(offset, static_cast<int32_t>(total - offset)));
    ASSERT_TRUE(reply);
    const Bytes payload = PayloadOf(*reply);
    ASSERT_GE(payload.size(), 10u);
    EXPECT_EQ(Le32(&payload[0]), offset);
    const uint32_t count = Le32(&payload[4]);
    // A count of 0 would leave the offset where it is and the loop would not end.
    ASSERT_GT(count, 0u);
    ASSERT_LE(count, GetParam().chunkSize);
    ASSERT_EQ(payload.size(), 10 + count);
    assembled.insert(assembled.end(), payload.begin() + 10, payload.end());
  }
  EXPECT_EQ(assembled, device.Blob(GetParam().type));
}

// A chunk of 240 makes a payload of 10 + 240 = 250 bytes, still within the 255 a length byte can
// express. A chunk of 7 forces many small reads.
INSTANTIATE_TEST_SUITE_P(TypesAndChunks, DeviceBlobs,
                         testing::Values(BlobCase{1, 240}, BlobCase{8, 240}, BlobCase{8, 100},
                                         BlobCase{1, 7}));

struct SetParamCase {
  const char* value;
  int32_t result;
  const char* stored;
};

TEST(DeviceParams, TrackingModeTakesOnlySupportedModes) {
  // The value "rotational_ma" begins with one supported mode and is itself the beginning of
  // another, so a comparison by prefix would wrongly accept it. After a refusal the mode must
  // still be "positional".
  const SetParamCase cases[] = {
      {"rotational", 0, "rotational"},
      {"rotational_mag", 0, "rotational_mag"},
      {"bogus", -22, "positional"},
      {"rotational_ma", -22, "positional"},
  };
  for (const SetParamCase& c : cases) {
    SCOPED_TRACE(c.value);
    // A new device for each case, so that a mode stored by one case cannot show up in the next.
    Device device(Quiet(Framing::V1_2));
    Host host = HostV1_2(&device);
    const std::string name = "tracker-tracking-mode";
    // Name and value each follow their own length byte. For "rotational" that is 1 + 21 + 1 + 10 =
    // 33 bytes.
    Bytes payload{static_cast<uint8_t>(name.size())};
    payload.insert(payload.end(), name.begin(), name.end());
    payload.push_back(static_cast<uint8_t>(std::strlen(c.value)));
    payload.insert(payload.end(), c.value, c.value + std::strlen(c.value));

    std::optional<Bytes> reply = host.Transact(kSetParam, payload);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[0], 228);
    EXPECT_EQ(IntOf(*reply), c.result);
    // A get request carries the bare name without a length byte, while the value in its answer has
    // one.
    std::optional<Bytes> read = host.Transact(kGetParam, Text(name));
    ASSERT_TRUE(read);
    const Bytes value = PayloadOf(*read);
    // Must hold before value[0] and begin() + 1 are used.
    ASSERT_FALSE(value.empty());
    EXPECT_EQ(value[0], std::strlen(c.stored));
    EXPECT_EQ(std::string(value.begin() + 1, value.end()), c.stored);
  }
}

TEST(DeviceParams, ReadsSupportedModesAndAnswersUnknownNamesWithAnEmptyValue) {
  Device device(Quiet(Framing::V1_2));
  Host host = HostV1_2(&device);
  std::optional<Bytes> modes = host.Transact(kGetParam, Text("tracker-supported-tracking-modes"));
  ASSERT_TRUE(modes);
  EXPECT_EQ((*modes)[0], 230);
  const std::string list = "rotational,positional,rotational_mag";
  // The length byte is 10 + 1 + 10 + 1 + 14 = 36, commas included.
  Bytes expected{static_cast<uint8_t>(list.size())};
  expected.insert(expected.end(), list.begin(), list.end());
  EXPECT_EQ(PayloadOf(*modes), expected);

  std::optional<Bytes> unknown = host.Transact(kGetParam, Text("no-such-param"));
  ASSERT_TRUE(unknown);
  // One zero byte, the length of an empty value, and not an empty payload.
  EXPECT_EQ(PayloadOf(*unknown), Bytes{0});
}

// ---- Faults ---------------------------------------------------------------------

struct ReplyCase {
  const char* name = nullptr;
  Reply reply;
  std::optional<Bytes> expected;  // code, length, then payload; nullopt: no answer
};

// Each case queues one altered reply, then asks twice: the first answer must show the change and
// the second must be normal again. This also holds for the case without an answer, where the
// silence uses up the queued reply.
TEST(DeviceFaults, QueuedRepliesReplaceTheNextAnswerOnly) {
  const auto reply = [](Reply::Kind kind, std::optional<uint8_t> code, Bytes payload) {
    Reply r;
    r.kind = kind;
    r.code = code;
    r.payload = std::move(payload);
    return r;
  };
  const ReplyCase cases[] = {
      {"none", reply(Reply::Kind::None, {}, {}), std::nullopt},
      {"empty", reply(Reply::Kind::Empty, {}, {}), Bytes{237, 0}},
      {"own code", reply(Reply::Kind::Normal, 18, {}), Bytes{18, 4, 0, 0, 0, 0, 0}},
      {"payload", reply(Reply::Kind::Payload, {}, {1, 2, 3}), Bytes{237, 3, 0, 1, 2, 3}},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Device device(Quiet(Framing::V1_2));
    Host host = HostV1_2(&device);
    device.QueueReply(kGetVrMode, c.reply);
    // Waits briefly where silence is expected, as the full time would be spent on each run.
    std::optional<Bytes> first = host.Transact(kGetVrMode, {}, c.expected ? kGenerous : kAbsent);
    if (c.expected) {
      ASSERT_TRUE(first);
      // Compares just the leading bytes given in the case; the rest of the 258 is not looked at.
      EXPECT_EQ(
          Bytes(first->begin(), first->begin() + static_cast<std::ptrdiff_t>(c.expected->size())),
          *c.expected);
    } else {
      EXPECT_FALSE(first);
    }
    std::optional<Bytes> second = host.Transact(kGetVrMode);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)[0], 237);
    EXPECT_EQ(IntOf(*second), 0);
  }
}

TEST(DeviceFaults, LateReplyComesAfterItsDelayWithoutHoldingTheWrite) {
  Device device(Quiet(Framing::V1_2));
  Host host = HostV1_2(&device);
  Reply late;
  late.delayMs = 300;
  device.QueueReply(kStartVrMode, late);
  // Taken before the write, so the measured time covers the whole delay even if the write itself
  // takes a while.
  const auto written = std::chrono::steady_clock::now();
  ASSERT_TRUE(host.Send(kStartVrMode));
  EXPECT_TRUE(device.vrMode()) << "the command is carried out at once";
  std::optional<Bytes> response = host.Response();
  ASSERT_TRUE(response);
  // Only the lower bound is tested; a slow machine may deliver the answer later.
  EXPECT_GE(std::chrono::steady_clock::now() - written, std::chrono::milliseconds(300));
  EXPECT_EQ((*response)[0], 235);
}

TEST(DeviceFaults, SilentDeviceNeitherAnswersNorCarriesOut) {
  Device device(Quiet(Framing::V1_2));
  Host host = HostV1_2(&device);
  device.SetAnswering(false);
  EXPECT_FALSE(host.Transact(kStartVrMode, {}, kAbsent));
  EXPECT_FALSE(device.vrMode());
  // The write is still recorded, so the silence is not a refused transfer.
  EXPECT_EQ(device.OutTransfers().size(), 1u);
}

// The pose is queued before the errors are injected, yet both errors must be read first. They
// arrive as transfers with a status and no bytes, and the pose is still there afterwards.
TEST(DeviceFaults, ReadErrorsGoAheadOfQueuedTraffic) {
  Device device(Quiet(Framing::V1_2));
  device.SendPose(emulator::PoseSample{});
  device.InjectReadErrors(22, 2);
  InTransfer transfer;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(device.Read(&transfer, kGenerous), Device::ReadResult::Transfer);
    EXPECT_EQ(transfer.status, 22u);
    EXPECT_TRUE(transfer.bytes.empty());
  }
  ASSERT_EQ(device.Read(&transfer, kGenerous), Device::ReadResult::Transfer);
  EXPECT_EQ(transfer.status, 0u);
  EXPECT_EQ(transfer.bytes[1], 84);
}

TEST(DeviceFaults, DisconnectFailsEveryReadAndWriteAtOnce) {
  Device device(Quiet(Framing::V1_2));
  Host host = HostV1_2(&device);
  device.SendPose(emulator::PoseSample{});
  device.Disconnect();
  InTransfer transfer;
  // Reads without a time limit, so the test would hang if the disconnect did not end the read. The
  // pose queued earlier is not delivered, and the second read shows that the state lasts.
  EXPECT_EQ(device.Read(&transfer, std::nullopt), Device::ReadResult::Disconnected);
  EXPECT_EQ(device.Read(&transfer, std::nullopt), Device::ReadResult::Disconnected);
  EXPECT_FALSE(host.Send(kGetVrMode));
  EXPECT_TRUE(device.OutTransfers().empty());
}

TEST(DeviceFaults, WakeReadersEndsAPendingReadWithATimeout) {
  Device device(Quiet(Framing::V1_2));
  // The read has no time-out of its own, so only a wake can end it here.
  auto pending = std::async(std::launch::async, [&device] {
    InTransfer transfer;
    return device.Read(&transfer, std::nullopt);
  });
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The wake may land before the read has begun; repeat until it ends.
  while (pending.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < giveUp) {
    device.WakeReaders();
  }
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(pending.get(), Device::ReadResult::Timeout);
}

// Separates two cases: a refused write fails and leaves no record, while a malformed one is taken
// and recorded but neither answered nor carried out.
TEST(DeviceFaults, RefusedAndMalformedWrites) {
  Device device(Quiet(Framing::V1_2));
  Host host = HostV1_2(&device);
  device.RefuseWrites(true);
  EXPECT_FALSE(host.Send(kGetVrMode));
  EXPECT_TRUE(device.OutTransfers().empty()) << "a refused write is not taken";

  device.RefuseWrites(false);
  // Uses the start command, so that vrMode would give it away if the device carried out a frame
  // whose first byte is not 1.
  Bytes badMarker = host.Frame(kStartVrMode, {});
  badMarker[0] = 0;
  EXPECT_TRUE(device.Write(badMarker.data(), badMarker.size()));
  const Bytes shortFrame(100, 0);
  EXPECT_TRUE(device.Write(shortFrame.data(), shortFrame.size()));
  EXPECT_EQ(device.OutTransfers(), (std::vector<Bytes>{badMarker, shortFrame}));
  InTransfer transfer;
  EXPECT_EQ(device.Read(&transfer, kAbsent), Device::ReadResult::Timeout);
  EXPECT_FALSE(device.vrMode());
}

TEST(DeviceFaults, OpenTimeFaultsAreStickyUntilCleared) {
  Device device(Quiet(Framing::V1_2));
  device.FailOpen(2);
  device.FailInitialize(31);
  EXPECT_EQ(device.Open(), 2u);
  EXPECT_EQ(device.Open(), 2u);
  EXPECT_EQ(device.Initialize(), 31u);
  // An error of 0 clears the fault; until then each Open gives the same error.
  device.FailOpen(0);
  EXPECT_EQ(device.Open(), 0u);

  // The fault is bound to one pipe and one policy: the same policy on 0x03 and another policy on
  // 0x83 both go through.
  device.FailPolicy(0x83, 3);
  EXPECT_TRUE(device.SetPipePolicy(0x03, 3, {200, 0, 0, 0}));
  EXPECT_FALSE(device.SetPipePolicy(0x83, 3, {200, 0, 0, 0}));
  EXPECT_TRUE(device.SetPipePolicy(0x83, 1, {0}));
  const std::vector<emulator::PolicyCall> calls = device.PolicyCalls();
  // The refused call is recorded along with the two accepted ones.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].pipe, 0x83);
  EXPECT_EQ(calls[1].policy, 3u);
  EXPECT_EQ(calls[1].value, (Bytes{200, 0, 0, 0}));
  EXPECT_EQ(calls[2].policy, 1u);
}

TEST(DeviceFaults, FullQueueDropsOldestStreamPacketsButKeepsResponses) {
  Device device(Quiet(Framing::V1_2));
  Host host = HostV1_2(&device);
  // Ten more than fit, so the poses alone push out the ten oldest.
  constexpr uint64_t kSent = Device::kInQueueLimit + 10;
  for (uint64_t i = 0; i < kSent; ++i) {
    emulator::PoseSample pose;
    pose.timestamp = i;
    device.SendPose(pose);
  }
  ASSERT_TRUE(host.Send(kGetVrMode));
  // The ten from the poses and one more to make room for the answer, so poses 0 to 10 are gone.
  EXPECT_EQ(device.streamPacketsDropped(), 11u);

  std::vector<InTransfer> read;
  while (std::optional<InTransfer> transfer = host.Next(kAbsent)) read.push_back(*transfer);
  // The full queue consists of kInQueueLimit - 1 poses with the answer at the end.
  ASSERT_EQ(read.size(), Device::kInQueueLimit);
  // The 8 skips the frame header and the 32 leads to the record's timestamp, which here equals the
  // pose's number.
  EXPECT_EQ(Le64(&read.front().bytes[8 + 32]), 11u) << "the oldest poses went first";
  EXPECT_EQ(Le64(&read[read.size() - 2].bytes[8 + 32]), kSent - 1);
  EXPECT_TRUE(host.IsResponse(read.back().bytes));
}

TEST(DeviceFaults, PausedStreamLeavesAGapWhileCommandsAreAnswered) {
  Options options = Quiet(Framing::V1_2);
  options.poseHz = 500;
  Device device(options);
  Host host = HostV1_2(&device);
  ASSERT_TRUE(host.Send(kStartVrMode));
  std::vector<uint64_t> times;
  // Counts poses only, so the answer to the mode query passes through without being stored.
  const auto collect = [&](size_t count) {
    while (times.size() < count) {
      std::optional<InTransfer> next = host.Next();
      ASSERT_TRUE(next);
      if (next->bytes[1] == 84) times.push_back(Le64(&next->bytes[8 + 32]));
    }
  };
  collect(1);
  device.PauseStream(std::chrono::milliseconds(400));
  ASSERT_TRUE(host.Send(kGetVrMode));
  // Goes past the pause: poses queued before it may still be read first, so several more are
  // collected.
  collect(times.size() + 5);
  EXPECT_EQ(device.OutTransfers().size(), 2u);
  uint64_t widest = 0;
  // Looks for the widest step anywhere, because the place of the gap depends on timing. At 500 Hz
  // the normal step is about 2 ms, far below the 400 ms expected here in nanoseconds.
  for (size_t i = 1; i < times.size(); ++i) widest = std::max(widest, times[i] - times[i - 1]);
  EXPECT_GE(widest, 400'000'000u);
}

// ---- Replay -------------------------------------------------------------------------

class DeviceReplay : public testing::Test {
 protected:
  // Does no harm if the test wrote no file: remove then just returns an error, which is ignored.
  void TearDown() override { std::remove(path_.c_str()); }

  std::string Write(const std::string& contents) {
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. Binary mode keeps the line ends as written.
    std::ofstream(path_, std::ios::binary) << contents;
    return path_;
  }

  // Unique, so that runs in parallel processes keep to their own files.
  std::string path_ =
      testing::TempDir() + "device_replay_" + std::to_string(std::random_device()()) + ".csv";
};

TEST_F(DeviceReplay, StreamsTheFilesPosesWithTheirTimes) {
  // Columns are time in seconds, position x, y, z, then quaternion x, y, z, w. The lines mix both
  // kinds of line end, and the malformed second one must be skipped without ending the replay.
  const std::string csv =
      "1.500000,0.100000,1.600000,-0.200000,0.000000,0.000000,0.000000,1.000000\r\n"
      "not,a,pose\r\n"
      "1.502000,0.110000,1.610000,-0.210000,0.000000,0.707107,0.000000,0.707107\r\n"
      "1.504000,0.120000,1.620000,-0.220000,0.000000,1.000000,0.000000,0.000000\n";
  Device device(Quiet(Framing::V1_2));
  Host host = HostV1_2(&device);
  ASSERT_TRUE(device.Replay(Write(csv)));
  ASSERT_TRUE(host.Transact(kStartVrMode));

  // The file's seconds in nanoseconds: 1.502 becomes 1,502,000,000.
  const uint64_t times[] = {1'500'000'000, 1'502'000'000, 1'504'000'000};
  const float x[] = {0.10f, 0.11f, 0.12f};
  const float qy[] = {0.0f, 0.707107f, 1.0f};
  for (size_t i = 0; i < 3; ++i) {
    std::optional<InTransfer> pose = host.Next();
    ASSERT_TRUE(pose);
    ASSERT_EQ(pose->bytes[1], 84);
    const uint8_t* record = &pose->bytes[8];
    EXPECT_EQ(Le64(record + 32), times[i]);
    // Position x follows the 16 bytes of the quaternion, whose y component is at offset 4.
    EXPECT_FLOAT_EQ(LeFloat(record + 16), x[i]);
    EXPECT_FLOAT_EQ(LeFloat(record + 4), qy[i]);
  }
  InTransfer more;
  EXPECT_EQ(device.Read(&more, kAbsent), Device::ReadResult::Timeout) << "the file plays once";
}

TEST_F(DeviceReplay, RejectsFilesWithoutAPose) {
  Device device(Quiet(Framing::V1_2));
  EXPECT_FALSE(device.Replay(path_ + ".missing"));
  // A header, a line with too few columns and a blank line: none gives a pose, so the replay is
  // refused.
  EXPECT_FALSE(device.Replay(Write("time,x,y,z,qx,qy,qz,qw\r\n1.0,2.0\r\n\r\n")));
}

}  // namespace

namespace {

// ---- A record that stays bounded ------------------------------------------------------------

Bytes Numbered(uint64_t number) {
  // Three bytes, lowest first, so 258 gives 2, 1, 0. Numbers stay distinct below 2^24, and the
  // totals used here must not exceed that.
  return {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
          static_cast<uint8_t>(number >> 16)};
}

TEST(DeviceRecordTest, KeepsTheLastWritesInOrderAndCountsEveryOne) {
  Device device(Options{Framing::V1_2, 0, 0});
  // More than three times the limit and no multiple of it, so the record has to discard old writes
  // many times over and cannot end on a round boundary.
  const uint64_t total = 3 * Device::kRecordLimit + 5;
  for (uint64_t number = 0; number < total; ++number) {
    const Bytes frame = Numbered(number);  // no request: nothing is answered
    ASSERT_TRUE(device.Write(frame.data(), frame.size()));
  }

  const std::vector<Bytes> kept = device.OutTransfers();
  ASSERT_EQ(kept.size(), Device::kRecordLimit);
  // The oldest kept write is number 2 * kRecordLimit + 5; all before it have been dropped.
  EXPECT_EQ(kept.front(), Numbered(total - Device::kRecordLimit));
  EXPECT_EQ(kept.back(), Numbered(total - 1));
  EXPECT_EQ(device.outTransfersTaken(), total);
  // With a wait of 0 this tests the count as it stands. The count includes dropped writes, so
  // total is reached although far fewer are kept.
  EXPECT_TRUE(device.WaitForOutTransfers(total, std::chrono::milliseconds(0)));
  EXPECT_FALSE(device.WaitForOutTransfers(total + 1, std::chrono::milliseconds(0)));
}

TEST(DeviceRecordTest, KeepsTheLastPolicyCallsAndCountsEveryOne) {
  Device device(Options{Framing::V1_2, 0, 0});
  // Seven over the limit, so calls 0 to 6 are dropped and the first one kept is number 7.
  const uint64_t total = Device::kRecordLimit + 7;
  for (uint64_t number = 0; number < total; ++number) {
    device.SetPipePolicy(0x83, 3, Numbered(number));
  }

  const std::vector<emulator::PolicyCall> kept = device.PolicyCalls();
  ASSERT_EQ(kept.size(), Device::kRecordLimit);
  EXPECT_EQ(kept.front().value, Numbered(total - Device::kRecordLimit));
  EXPECT_EQ(kept.back().value, Numbered(total - 1));
  EXPECT_EQ(device.policyCallsMade(), total);
}

}  // namespace
