// The device's named parameters through get_tracking_mode and set_tracking_mode: mode names and
// the mask of supported modes, replies at the edges of what a parameter read accepts, the bytes
// of a parameter write and what its reply means, and failed transactions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/commands.h"
#include "harness/library_scenario.h"
#include "harness/log_levels.h"
#include "harness/received_requests.h"
#include "harness/replies.h"
#include "harness/row_name.h"
#include "harness/wire_bytes.h"

namespace {

using emulator::Reply;
using harness::EmptyReply;
using harness::EntriesAtLevel;
using harness::Error;
using harness::LogEntry;
using harness::PayloadReply;
using harness::Warning;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// Twenty-one characters long, a number the write tests state literally as the name's length byte,
// so renaming the parameter means changing them too.
constexpr char kModeParam[] = "tracker-tracking-mode";
constexpr char kListParam[] = "tracker-supported-tracking-modes";
// Neither a mode (0, 1, 2, 4) nor a mask of the three mode bits, so finding it after a call proves
// that the library did not write through the pointer.
constexpr int kUntouched = -99;

// Adds neither a length nor a terminating zero. A char array passed in becomes a string that ends
// before its zero, so comparing a request with this also checks that no terminator went out.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A parameter read's reply payload: the value length, then the value text.
std::vector<uint8_t> ParamPayload(uint8_t valueLength, const std::string& text) {
  // The braces make a vector of one element holding the length, where parentheses would make that
  // many zero bytes. The length is not taken from the text, so a row can make the two disagree,
  // such as 12 for the ten characters of "positional".
  std::vector<uint8_t> payload = {valueLength};
  payload.insert(payload.end(), text.begin(), text.end());
  return payload;
}

// Gives each test one emulated device and a library already initialised against it. Tests script
// the device first, through SetParam or QueueReply, then call the library, then look at the return
// value, the requests the device received and the log.
class ParamTest : public harness::LibraryScenario {
 protected:
  void SetUp() override {
    device_ = &AddDevice();
    lib_ = &LoadLibrary();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on an
    // initialised library. The tests that expect no transfers, or an exact number of requests,
    // also rely on this call sending no command.
    ASSERT_EQ(lib_->initial(2, 1), 0);
  }

  // Both pointers refer to objects handed out by reference in SetUp; the fixture does not delete
  // them.
  emulator::Device* device_ = nullptr;
  const harness::Api* lib_ = nullptr;
};

// Each pointer asks for its own reads: one command for the mode, two for the mask of supported
// modes. With neither given there is nothing to ask the device, and that counts as success.
TEST_F(ParamTest, TrackingModeWithBothPointersNullSendsNothingAndSucceeds) {
  EXPECT_EQ(lib_->get_tracking_mode(nullptr, nullptr), 0);
  EXPECT_THAT(device_->OutTransfers(), IsEmpty());
}

// ---- The current mode -------------------------------------------------------------------------

struct ModeTextRow {
  const char* name;
  std::string text;
  // 1, 2 or 4 for a known name. 0 stands for a text that names no mode, which is still a
  // successful read.
  int mode;
  std::vector<LogEntry> warnings;
};

// The name must match from end to end here, unlike in the list of supported modes, where a name
// found anywhere in the text counts.
class CurrentModeTest : public ParamTest, public testing::WithParamInterface<ModeTextRow> {};

TEST_P(CurrentModeTest, IsTheModeWhoseNameIsTheWholeText) {
  const ModeTextRow& row = GetParam();
  device_->SetParam(kModeParam, row.text);

  int mode = kUntouched;
  EXPECT_EQ(lib_->get_tracking_mode(&mode, nullptr), 0);

  EXPECT_EQ(mode, row.mode);
  const std::vector<emulator::Request> requests = harness::ReceivedRequests(*device_);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].command, emulator::kCmdGetParam);
  // The request carries the bare parameter name, without the length byte that a write puts before
  // it.
  EXPECT_EQ(requests[0].payload, Bytes(kModeParam));
  // Compares the whole list of warnings, so a row with none also proves that its text was not cut.
  // A text of exactly 32 characters still fits; one of 40 draws the warning.
  EXPECT_EQ(EntriesAtLevel(log(), 'W'), row.warnings);
  EXPECT_THAT(EntriesAtLevel(log(), 'E'), IsEmpty());
}

// Ten letters and thirty dashes. Cut to 32 characters, it still has 22 dashes behind "positional",
// so the result is 0; a comparison of the beginning alone would give 2.
const std::string kFortyCharacters = "positional" + std::string(30, '-');

INSTANTIATE_TEST_SUITE_P(
    Texts, CurrentModeTest,
    testing::Values(ModeTextRow{"Rotational", "rotational", 1, {}},
                    ModeTextRow{"Positional", "positional", 2, {}},
                    ModeTextRow{"RotationalMagIsNotTakenForRotational", "rotational_mag", 4, {}},
                    ModeTextRow{"UnknownName", "walking", 0, {}},
                    ModeTextRow{"NameFollowedByMore", "positional_v2", 0, {}},
                    ModeTextRow{"ThirtyTwoCharacters", std::string(32, 'p'), 0, {}},
                    ModeTextRow{
                        "FortyCharactersAreCutToThirtyTwo",
                        kFortyCharacters,
                        0,
                        {Warning("GetParam: warning: value for 'tracker-tracking-mode' is being "
                                 "truncated (32 < 40)")}}),
    harness::RowName<ModeTextRow>);

// ---- The supported modes ----------------------------------------------------------------------

struct ListRow {
  const char* name;
  std::string list;
  // The sum of the bits of the names found: 1 for rotational, 2 for positional, 4 for
  // rotational_mag.
  int mask;
};

class SupportedModesTest : public ParamTest, public testing::WithParamInterface<ListRow> {};

TEST_P(SupportedModesTest, SetTheBitOfEveryNameFoundInTheList) {
  device_->SetParam(kListParam, GetParam().list);

  int mask = kUntouched;
  EXPECT_EQ(lib_->get_tracking_mode(nullptr, &mask), 0);

  EXPECT_EQ(mask, GetParam().mask);
  // The size first, then the list.
  const std::vector<emulator::Request> requests = harness::ReceivedRequests(*device_);
  // The mask alone costs two commands and the current mode is not read. Both commands carry the
  // same bytes, so only their order tells the size query from the read of the list.
  ASSERT_EQ(requests.size(), 2u);
  for (const emulator::Request& request : requests) {
    EXPECT_EQ(request.command, emulator::kCmdGetParam);
    EXPECT_EQ(request.payload, Bytes(kListParam));
  }
  EXPECT_THAT(EntriesAtLevel(log(), 'W'), IsEmpty());
  EXPECT_THAT(EntriesAtLevel(log(), 'E'), IsEmpty());
}

// Names are searched for as substrings, so no separator is required. "positional rotational_mag"
// gives 2 + 4, and 1 more for the "rotational" inside the last name: 7 from two names.
INSTANTIATE_TEST_SUITE_P(
    Lists, SupportedModesTest,
    testing::Values(ListRow{"AllThree", "rotational,positional,rotational_mag", 7},
                    // "rotational" is found inside "rotational_mag".
                    ListRow{"OnlyRotationalMag", "rotational_mag", 5},
                    ListRow{"OnlyRotational", "rotational", 1},
                    ListRow{"OnlyPositional", "positional", 2},
                    ListRow{"AnySeparatorAndOrder", "positional rotational_mag", 7},
                    ListRow{"NoneOfThem", "walking,flying", 0}),
    harness::RowName<ListRow>);

// ---- Replies at the edges ---------------------------------------------------------------------

struct ModeReplyRow {
  const char* name;
  Reply reply;
  int result;
  // Stays at kUntouched in the refused rows: a reply that fails the length checks must not reach
  // the caller's variable.
  int mode;
  std::vector<LogEntry> errors;
};

class ModeReplyTest : public ParamTest, public testing::WithParamInterface<ModeReplyRow> {};

TEST_P(ModeReplyTest, IsTakenOrRefusedAsItsLengthsSay) {
  const ModeReplyRow& row = GetParam();
  // The queued reply answers the next parameter read in place of the device's stored value, which
  // lets a row send a payload that SetParam would not produce.
  device_->QueueReply(emulator::kCmdGetParam, row.reply);

  int mode = kUntouched;
  EXPECT_EQ(lib_->get_tracking_mode(&mode, nullptr), row.result);

  EXPECT_EQ(mode, row.mode);
  EXPECT_THAT(EntriesAtLevel(log(), 'W'), IsEmpty());
  EXPECT_EQ(EntriesAtLevel(log(), 'E'), row.errors);
}

// The value length is checked against the whole payload, its own byte included. "positional" makes
// a payload of 1 + 10 = 11 bytes, so 12 is refused, while 11 passes although only ten characters
// follow. In the last row the explicit count of 14 keeps the embedded zero and the "abc" behind it
// in the string; without it the string would stop at the zero.
INSTANTIATE_TEST_SUITE_P(
    Replies, ModeReplyTest,
    testing::Values(
        ModeReplyRow{"EmptyPayload",
                     EmptyReply(),
                     1,
                     kUntouched,
                     {Error("GetParam: received empty payload")}},
        ModeReplyRow{"ValueLengthAbovePayload",
                     PayloadReply(ParamPayload(12, "positional")),
                     1,
                     kUntouched,
                     {Error("GetParam: value len is larger than the entire payload, something "
                            "is wrong: 12 11")}},
        ModeReplyRow{"ValueLengthZero",
                     PayloadReply(ParamPayload(0, "positional")),
                     1,
                     kUntouched,
                     {Error("GetParam: param value length cannot be 0")}},
        ModeReplyRow{
            "ValueLengthEqualToPayload", PayloadReply(ParamPayload(11, "positional")), 0, 2, {}},
        // The text runs to the end of the payload, whatever the value length says.
        ModeReplyRow{
            "TextLongerThanItsValueLength", PayloadReply(ParamPayload(3, "positional")), 0, 2, {}},
        ModeReplyRow{"TextEndsAtItsFirstZero",
                     PayloadReply(ParamPayload(14, std::string("positional\0abc", 14))),
                     0,
                     2,
                     {}}),
    harness::RowName<ModeReplyRow>);

// The list is read twice: its size, then the text with that size as the capacity.
struct ListReplyRow {
  const char* name;
  std::vector<uint8_t> sizeReply;
  std::vector<uint8_t> listReply;
  int mask;
  // The warning weighs the value length of the second reply against the size from the first, not
  // the number of characters that arrive.
  std::vector<LogEntry> warnings;
};

class ListReplyTest : public ParamTest, public testing::WithParamInterface<ListReplyRow> {};

TEST_P(ListReplyTest, IsReadUpToTheValueLengthOfItsSize) {
  const ListReplyRow& row = GetParam();
  // Replies are used up in the order they are queued, so this one answers the size query and the
  // next one the read of the list.
  device_->QueueReply(emulator::kCmdGetParam, PayloadReply(row.sizeReply));
  device_->QueueReply(emulator::kCmdGetParam, PayloadReply(row.listReply));

  int mask = kUntouched;
  EXPECT_EQ(lib_->get_tracking_mode(nullptr, &mask), 0);

  EXPECT_EQ(mask, row.mask);
  EXPECT_EQ(EntriesAtLevel(log(), 'W'), row.warnings);
  EXPECT_THAT(EntriesAtLevel(log(), 'E'), IsEmpty());
}

// 186 + 14 = 200 characters, with the only mode name at the very end, so that losing even the last
// character changes the mask. With its length byte the payload is 201 bytes.
const std::string kTwoHundredCharacters = std::string(186, 'x') + "rotational_mag";

// In the first row the size is 3, so only "pos" of the 21 characters is kept, without a warning
// because the second length is 3 as well. In the last row the room is 10 and the value 14:
// "rotational_mag" is cut to "rotational", which gives 1 where the whole name would give 5.
INSTANTIATE_TEST_SUITE_P(
    Replies, ListReplyTest,
    testing::Values(
        // "pos" names no mode.
        ListReplyRow{"ShortValueLength",
                     ParamPayload(3, "positional,rotational"),
                     ParamPayload(3, "positional,rotational"),
                     0,
                     {}},
        // Cut one character short, the list would end in "rotational_ma" and give 1.
        ListReplyRow{"ValueLength200In201Bytes",
                     ParamPayload(200, kTwoHundredCharacters),
                     ParamPayload(200, kTwoHundredCharacters),
                     5,
                     {}},
        ListReplyRow{"GrowsBetweenItsSizeAndItsRead",
                     ParamPayload(10, "positional"),
                     ParamPayload(14, "rotational_mag"),
                     1,
                     {Warning("GetParam: warning: value for 'tracker-supported-tracking-modes' "
                              "is being truncated (10 < 14)")}}),
    harness::RowName<ListReplyRow>);

// The list of supported modes is read in two commands, its size and then the list: a failure of
// either fails the call, and the mode read before stays stored.
struct ListFailureRow {
  const char* name;
  int goodReplies;  // before the empty one: the mode's, and the size's when the list read fails
};

// Asks for mode and mask together, which takes three reads in a fixed order: the mode, the size of
// the list, the list.
class ListFailureTest : public ParamTest, public testing::WithParamInterface<ListFailureRow> {};

TEST_P(ListFailureTest, FailsTheCallAndKeepsTheModeAlreadyStored) {
  for (int reply = 0; reply < GetParam().goodReplies; ++reply) {
    // A default Reply leaves the device's ordinary answer in place but takes a turn in the queue,
    // so the empty payload meets the intended read: the second with one good reply, the third with
    // two.
    device_->QueueReply(emulator::kCmdGetParam, Reply{});
  }
  device_->QueueReply(emulator::kCmdGetParam, EmptyReply());

  int mode = kUntouched;
  int mask = kUntouched;
  EXPECT_EQ(lib_->get_tracking_mode(&mode, &mask), 1);

  // The test sets no mode; 2 comes from the "positional" the emulated device starts with.
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(mask, kUntouched);
  // Exactly one line: an empty payload is reported by itself, without the "GetParam ... failed"
  // line that follows a failed transaction.
  EXPECT_THAT(EntriesAtLevel(log(), 'E'), ElementsAre(Error("GetParam: received empty payload")));
}

INSTANTIATE_TEST_SUITE_P(Steps, ListFailureTest,
                         testing::Values(ListFailureRow{"SizeQuery", 1},
                                         ListFailureRow{"ListRead", 2}),
                         harness::RowName<ListFailureRow>);

// ---- Failed transactions ----------------------------------------------------------------------

struct FailedTransactionRow {
  const char* name;
  uint8_t command;
  // A plain function pointer, so the lambdas in the rows cannot capture anything and get the
  // library as their argument.
  int (*act)(const harness::Api& lib);
  // The newest entries of the log, oldest first: the transaction's own line, then the line of the
  // parameter call that gave up.
  std::vector<LogEntry> lastLines;
};

class FailedTransactionTest : public ParamTest,
                              public testing::WithParamInterface<FailedTransactionRow> {};

TEST_P(FailedTransactionTest, IsLoggedAfterTheTransactionsOwnLineAndFails) {
  const FailedTransactionRow& row = GetParam();
  // Answers with the command's own number as the response code. The log shows 255 minus the
  // received code, so 25 appears as 230 and 27 as 228, and neither matches the command that waits.
  device_->QueueReply(row.command, harness::CodedReply(row.command));

  EXPECT_EQ(row.act(*lib_), 1);

  const std::vector<LogEntry> entries = log().Entries();
  // Has to stop the test here: with fewer entries than expected, the subtraction below would step
  // before the start of the vector.
  ASSERT_GE(entries.size(), row.lastLines.size());
  EXPECT_THAT(std::vector<LogEntry>(
                  entries.end() - static_cast<std::ptrdiff_t>(row.lastLines.size()), entries.end()),
              ElementsAreArray(row.lastLines));
}

// The lengths in the messages are those of the device's ordinary payloads: 1 + 10 for
// "positional", 1 + 36 for the list of all three names, and 4 for the result of a write.
INSTANTIATE_TEST_SUITE_P(
    Transactions, FailedTransactionTest,
    testing::Values(
        FailedTransactionRow{"ModeRead",
                             emulator::kCmdGetParam,
                             [](const harness::Api& lib) {
                               int mode = kUntouched;
                               return lib.get_tracking_mode(&mode, nullptr);
                             },
                             {Error("Received command 230 for command 25 Received Length 11"),
                              Error("GetParam tracker-tracking-mode failed")}},
        FailedTransactionRow{"ListSizeQuery",
                             emulator::kCmdGetParam,
                             [](const harness::Api& lib) {
                               int mask = kUntouched;
                               return lib.get_tracking_mode(nullptr, &mask);
                             },
                             {Error("Received command 230 for command 25 Received Length 37"),
                              Error("GetParam tracker-supported-tracking-modes failed")}},
        FailedTransactionRow{"ModeWrite",
                             emulator::kCmdSetParam,
                             [](const harness::Api& lib) { return lib.set_tracking_mode(2); },
                             {Error("Received command 228 for command 27 Received Length 4"),
                              Error("SetParam tracker-tracking-mode failed")}}),
    harness::RowName<FailedTransactionRow>);

// ---- Setting the mode -------------------------------------------------------------------------

using SetTrackingModeFrameTest = harness::ProtocolScenario;

TEST_P(SetTrackingModeFrameTest, PositionalSendsTheParameterWriteByteForByte) {
  emulator::Device& device = AddDevice(harness::DeviceOptions(framing()));
  // Starts from another mode than the one written, so the check at the end can pass only if the
  // write changed the value.
  device.SetParam(kModeParam, "rotational");
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(version(), 1), 0);

  EXPECT_EQ(lib.set_tracking_mode(2), 0);

  // Command 27, length 2 + 21 + 10 = 33, then 21, the name, 10, the value.
  const std::vector<uint8_t> request =
      harness::Message(emulator::kCmdSetParam, harness::SetPositionalTrackingPayload());
  // One matching element means the write is a single transfer, with no read of the parameter
  // before or after it.
  EXPECT_THAT(device.OutTransfers(), ElementsAre(harness::CommandFrame(framing(), request)));
  EXPECT_EQ(device.GetParam(kModeParam), "positional");
}

INSTANTIATE_FOR_ALL_PROTOCOLS(SetTrackingModeFrameTest);

struct ModeNameRow {
  const char* name;
  int mode;
  std::string value;
};

class ModeNameTest : public ParamTest, public testing::WithParamInterface<ModeNameRow> {};

TEST_P(ModeNameTest, TravelsAsTheModesName) {
  // No mode has this name, so the value checked at the end must come from the write.
  device_->SetParam(kModeParam, "before");

  EXPECT_EQ(lib_->set_tracking_mode(GetParam().mode), 0);

  // The expected payload is built by hand: name length, name, value length, value, with no
  // terminators. For rotational_mag that is 1 + 21 + 1 + 14 = 37 bytes.
  std::vector<uint8_t> payload = {21};
  const std::vector<uint8_t> name = Bytes(kModeParam);
  payload.insert(payload.end(), name.begin(), name.end());
  payload.push_back(static_cast<uint8_t>(GetParam().value.size()));
  const std::vector<uint8_t> value = Bytes(GetParam().value);
  payload.insert(payload.end(), value.begin(), value.end());
  const std::vector<emulator::Request> requests = harness::ReceivedRequests(*device_);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].command, emulator::kCmdSetParam);
  EXPECT_EQ(requests[0].payload, payload);
  EXPECT_EQ(device_->GetParam(kModeParam), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeNameTest,
                         testing::Values(ModeNameRow{"Rotational", 1, "rotational"},
                                         ModeNameRow{"Positional", 2, "positional"},
                                         ModeNameRow{"RotationalMag", 4, "rotational_mag"}),
                         harness::RowName<ModeNameRow>);

// 3, 5 and 6 are valid as masks of supported modes, but a write takes exactly one mode, so sums of
// bits are refused like 0, 8 and the negative numbers.
class InvalidModeTest : public ParamTest, public testing::WithParamInterface<int> {};

TEST_P(InvalidModeTest, IsRefusedWithoutSendingOrLogging) {
  // Initialising has already written to the log, so the test compares line counts instead of
  // expecting an empty log.
  const size_t linesBefore = log().Lines().size();

  EXPECT_EQ(lib_->set_tracking_mode(GetParam()), 1);

  EXPECT_THAT(device_->OutTransfers(), IsEmpty());
  EXPECT_EQ(log().Lines().size(), linesBefore);
}

INSTANTIATE_TEST_SUITE_P(Modes, InvalidModeTest, testing::Values(0, 3, 5, 6, 8, -1, -2),
                         [](const testing::TestParamInfo<int>& modeInfo) {
                           // GoogleTest allows only letters, digits and underscores in a test
                           // name, so -1 has to become "Minus1".
                           const int mode = modeInfo.param;
                           return mode < 0 ? "Minus" + std::to_string(-mode)
                                           : "Mode" + std::to_string(mode);
                         });

struct WriteReplyRow {
  const char* name;
  Reply reply;
  // What set_tracking_mode returns, not the device's number: 5, -1 and the rejection code each
  // come back as 1.
  int result;
};

class SetParamReplyTest : public ParamTest, public testing::WithParamInterface<WriteReplyRow> {};

TEST_P(SetParamReplyTest, AcceptsOnlyAResultOfZero) {
  device_->QueueReply(emulator::kCmdSetParam, GetParam().reply);

  EXPECT_EQ(lib_->set_tracking_mode(2), GetParam().result);

  // A refusal by the device shows only in the return value. Error lines are left to transactions
  // that fail, as with the mismatched response code above.
  EXPECT_THAT(EntriesAtLevel(log(), 'E'), IsEmpty()) << "the device's answer is no failure";
}

INSTANTIATE_TEST_SUITE_P(Replies, SetParamReplyTest,
                         testing::Values(
                             // Bytes the device did not send read as 0.
                             WriteReplyRow{"EmptyPayloadCountsAsAccepted", EmptyReply(), 0},
                             WriteReplyRow{"TwoZeroBytes", PayloadReply({0, 0}), 0},
                             WriteReplyRow{"OneByteOfOne", PayloadReply({1}), 1},
                             WriteReplyRow{"Five", PayloadReply(emulator::IntReply(5)), 1},
                             WriteReplyRow{"MinusOne", PayloadReply(emulator::IntReply(-1)), 1},
                             WriteReplyRow{
                                 "Rejected",
                                 PayloadReply(emulator::IntReply(emulator::kSetParamRejected)), 1}),
                         harness::RowName<WriteReplyRow>);

}  // namespace
