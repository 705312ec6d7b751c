// What a command transaction leaves in its caller's response buffer: the response's code and
// length, the caller's own zero in the reserved byte, exactly `length` payload bytes and zeros
// after them; after a mismatch only code and length. The exports never show the reserved byte or
// the bytes past the payload, so the transaction is called directly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include "emulator/commands.h"
#include "harness/protocols.h"
#include "harness/replies.h"
#include "harness/row_framing_name.h"
#include "harness/scenario.h"
#include "harness/wait.h"
#include "harness/wire_bytes.h"
#include "sensor/sensor_data.h"
#include "sensordata_quillmere.h"

namespace {

using emulator::Framing;

constexpr uint8_t kReservedSet = 0xAB;
constexpr uint8_t kJunk = 0xEE;

// A response whose every byte after the payload holds junk, so that copying too much shows.
std::vector<uint8_t> ResponseWithJunk(uint8_t code, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> message = harness::Message(code, payload, kReservedSet);
  std::fill(message.begin() + 3 + static_cast<std::ptrdiff_t>(payload.size()), message.end(),
            kJunk);
  return message;
}

std::vector<uint8_t> Patterned(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t at = 0; at < size; ++at) {
    bytes[at] = static_cast<uint8_t>(at * 7 + 1);
  }
  return bytes;
}

struct CopyRow {
  std::string name;
  std::vector<uint8_t> sent;  // the response message the device sends
  int result;
  std::vector<uint8_t> copied;  // the caller's buffer afterwards
};

const uint8_t kAnswer = harness::ResponseCode(emulator::kCmdGetVrMode);

const std::vector<CopyRow> kRows = {
    {"FourBytes", ResponseWithJunk(kAnswer, {1, 2, 3, 4}), 0,
     harness::Message(kAnswer, {1, 2, 3, 4})},
    {"LongestPayload", harness::Message(kAnswer, Patterned(255), kReservedSet), 0,
     harness::Message(kAnswer, Patterned(255))},
    {"EmptyPayload", ResponseWithJunk(kAnswer, {}), 0, harness::Message(kAnswer, {})},
    {"Mismatch", ResponseWithJunk(emulator::kCmdGetVrMode, {1, 2, 3, 4}), -1,
     harness::Message(emulator::kCmdGetVrMode, {0, 0, 0, 0})},
};

class CommandCopyTest : public harness::Scenario,
                        public testing::WithParamInterface<std::tuple<CopyRow, Framing>> {
 protected:
  ~CommandCopyTest() override {
    harness::ReturnsWithin("release()", std::chrono::seconds(30), [] { return release(); });
  }
  const CopyRow& row() const { return std::get<0>(GetParam()); }
  Framing framing() const { return std::get<1>(GetParam()); }
};

TEST_P(CommandCopyTest, FillsTheCallersBufferWithWhatTheResponseCarries) {
  emulator::Device& device = AddDevice(harness::DeviceOptions(framing()));
  device.QueueReply(emulator::kCmdGetVrMode, harness::NoReply());
  ASSERT_EQ(initial(harness::VersionArgument(framing()), 1), 0);
  CommandRequest request;
  request.bytes[0] = emulator::kCmdGetVrMode;
  CommandResponse response;
  std::future<int> sent =
      std::async(std::launch::async, [&] { return g_sensorData.SendCommand(request, response); });
  ASSERT_TRUE(device.WaitForOutTransfers(1, harness::kGenerousWait));

  device.SendRaw(harness::CommandFrame(framing(), row().sent));

  EXPECT_EQ(
      harness::ReturnsWithin("SendCommand", harness::kGenerousWait, [&] { return sent.get(); }),
      row().result);
  EXPECT_EQ(std::vector<uint8_t>(response.bytes, response.bytes + harness::kMessageSize),
            row().copied);
}

INSTANTIATE_TEST_SUITE_P(Responses, CommandCopyTest,
                         testing::Combine(testing::ValuesIn(kRows),
                                          testing::ValuesIn(harness::kAllFramings)),
                         harness::RowAndFramingName<CopyRow>);

}  // namespace
