// The command transaction as the device and the host see it: the frame of each protocol version
// byte for byte, how a reply is matched and judged, a write the device does not take, replies that
// never come or come late, commands without an open device, and commands from several threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include "emulator/commands.h"
#include "harness/library_scenario.h"
#include "harness/log_filter.h"
#include "harness/received_requests.h"
#include "harness/replies.h"
#include "harness/row_framing_name.h"
#include "harness/row_name.h"
#include "harness/wire_bytes.h"

namespace {

using emulator::Framing;
using harness::Error;
using harness::Info;
using harness::LogEntry;
using testing::AllOf;
using testing::AnyOf;
using testing::Each;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::Field;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Ne;
using testing::SizeIs;

// EntriesAfter cuts the log at this text, so the exact lists of expected entries below hold what
// the commands logged and not what opening the device did.
constexpr char kInitialDone[] = "Exit from initial";

// Release runs under a limit of five seconds, well below the 12 s response time-out, so a release
// that waited for a pending command to time out would exceed it.
int Release(const harness::Api& lib) {
  return harness::ReturnsWithin("release()", std::chrono::seconds(5),
                                [&] { return lib.release(); });
}

// ---- The outgoing frame -----------------------------------------------------------------------

// The request inside the header of its version, in a frame of the version's size.
std::vector<uint8_t> ExpectedOutFrame(Framing framing, const std::vector<uint8_t>& request) {
  // Builds the expected bytes independently of the library. V1_0 has no header and no padding, so
  // the request alone is the frame. The other two versions put eight header bytes first and fill
  // the rest with zeros; their headers differ in the order of the first two bytes.
  std::vector<uint8_t> frame;
  switch (framing) {
    case Framing::V1_0:
      return request;
    case Framing::V1_1:
      frame = {0x46, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00};
      frame.resize(1008, 0);
      break;
    case Framing::V1_2:
      frame = {0x01, 0x46, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00};
      frame.resize(272, 0);
      break;
  }
  // The copy overwrites bytes that exist already, so the resize must come first. The request
  // starts at offset 8 and has to fit in what is left: 1000 bytes in V1_1, 264 in V1_2.
  std::copy(request.begin(), request.end(), frame.begin() + 8);
  return frame;
}

using OutgoingFrameTest = harness::ProtocolScenario;

TEST_P(OutgoingFrameTest, CarriesTheRequestInTheFramingOfTheVersionByteForByte) {
  emulator::Device& device = AddDevice(harness::DeviceOptions(framing()));
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(version(), 1), 0);

  int mode = 0;
  // The results of both calls are ignored, because only the bytes that reached the device matter
  // here. The order of the calls fixes which transfer is which below.
  lib.get_vr_mode(&mode);
  lib.set_tracking_mode(SDQ_TRACKING_POSITIONAL);

  const std::vector<std::vector<uint8_t>> transfers = device.OutTransfers();
  // Exactly two transfers means that opening the device sent nothing and that each call wrote its
  // request once. It is an assertion because the lines below index the list.
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_EQ(transfers[0],
            ExpectedOutFrame(framing(), harness::Message(emulator::kCmdGetVrMode, {})));
  EXPECT_EQ(transfers[1],
            ExpectedOutFrame(framing(), harness::Message(emulator::kCmdSetParam,
                                                         harness::SetPositionalTrackingPayload())));
}

INSTANTIATE_FOR_ALL_PROTOCOLS(OutgoingFrameTest);

// ---- Judging the reply ------------------------------------------------------------------------

struct ReplyRow {
  std::string name;
  emulator::Reply reply;  // to get_vr_mode
  // The complete list of entries the command leaves, in order; one entry more or less fails the
  // row.
  std::vector<LogEntry> logged;
  int mode;  // what get_vr_mode stores; it returns 0 when this is above 0
};

// Comes after an Info line in the rows that use it: the reply's code matched and was logged as
// received, and only then did the payload turn out not to be four bytes long.
const LogEntry kInvalidSize = Error("SendEmptyCommandWithIntReturn: invalid payload size");

// The first number is the command that the reply's code answers, the second the one that was sent,
// here 18. Received(20, 4) therefore describes an answer to start arriving for get_vr_mode.
std::string Received(unsigned answered, unsigned length) {
  return "Received command " + std::to_string(answered) + " for command 18 Received Length " +
         std::to_string(length);
}

// A matching code is logged as Info, a wrong one as an error, and both a wrong code and a wrong
// size give mode -1. A reply carrying 18 itself is read as the answer to 255 - 18 = 237. The
// eight-byte payload begins with the bytes of a valid 3, so a reader that skipped the size check
// would return 3 instead of failing.
const std::vector<ReplyRow> kReplies = {
    {"ReportsThree", harness::PayloadReply(emulator::IntReply(3)), {Info(Received(18, 4))}, 3},
    {"ReportsZero", harness::PayloadReply(emulator::IntReply(0)), {Info(Received(18, 4))}, 0},
    // The command's own code is not its complement.
    {"OwnCodeInsteadOfItsComplement",
     harness::CodedReply(emulator::kCmdGetVrMode),
     {Error(Received(237, 4))},
     -1},
    {"AnswerToStart",
     harness::CodedReply(harness::ResponseCode(emulator::kCmdStartVrMode)),
     {Error(Received(20, 4))},
     -1},
    {"EmptyPayload", harness::EmptyReply(), {Info(Received(18, 0)), kInvalidSize}, -1},
    {"ThreeBytePayload",
     harness::PayloadReply({3, 0, 0}),
     {Info(Received(18, 3)), kInvalidSize},
     -1},
    {"EightBytePayload",
     harness::PayloadReply({3, 0, 0, 0, 1, 0, 0, 0}),
     {Info(Received(18, 8)), kInvalidSize},
     -1},
};

// Runs each row in each framing. The order of the tuple's types must stay that of the generators
// given to Combine.
class ReplyTest : public harness::LibraryScenario,
                  public testing::WithParamInterface<std::tuple<ReplyRow, Framing>> {
 protected:
  const ReplyRow& row() const { return std::get<0>(GetParam()); }
  Framing framing() const { return std::get<1>(GetParam()); }
};

TEST_P(ReplyTest, GetVrModeStoresAndReturnsWhatTheReplyMeans) {
  emulator::Device& device = AddDevice(harness::DeviceOptions(framing()));
  device.QueueReply(emulator::kCmdGetVrMode, row().reply);
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(harness::VersionArgument(framing()), 1), 0);

  // No row expects 12345, so the check of the mode also shows that the call wrote to it, on
  // failure as well.
  int mode = 12345;
  // A reported mode of 0 is stored as 0 but still returns 1, so the caller can't tell that case
  // from a failure by the result alone.
  EXPECT_EQ(lib.get_vr_mode(&mode), row().mode > 0 ? 0 : 1);

  EXPECT_EQ(mode, row().mode);
  EXPECT_THAT(harness::EntriesAfter(log(), kInitialDone), ElementsAreArray(row().logged));
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyTest,
                         testing::Combine(testing::ValuesIn(kReplies),
                                          testing::ValuesIn(harness::kAllFramings)),
                         harness::RowAndFramingName<ReplyRow>);

// The longest payload ends in response byte 257; a supported-modes list that fills it shows whether
// its last character arrived.
using LongestPayloadTest = harness::ProtocolScenario;

TEST_P(LongestPayloadTest, IsCopiedWhole) {
  // The value is 244 + 10 = 254 characters, which with its length byte makes a payload of 255.
  // Losing the last character would leave "positiona", which names no mode, and the mask would
  // lack its bit.
  emulator::Device& device = AddDevice(harness::DeviceOptions(framing()));
  // One byte of the payload is the value length; "positional" takes the last ten.
  device.SetParam("tracker-supported-tracking-modes", std::string(244, '-') + "positional");
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(version(), 1), 0);

  int mask = 0;
  // Without a place for the mode the call sends two commands instead of the three it needs for
  // both pointers, hence two entries below.
  EXPECT_EQ(lib.get_tracking_mode(nullptr, &mask), 0);

  EXPECT_EQ(mask, SDQ_TRACKING_POSITIONAL);
  EXPECT_THAT(harness::EntriesAfter(log(), kInitialDone),
              ElementsAre(Info("Received command 25 for command 25 Received Length 255"),
                          Info("Received command 25 for command 25 Received Length 255")));
}

INSTANTIATE_FOR_ALL_PROTOCOLS(LongestPayloadTest);

// ---- Writes that fail, replies that do not come ------------------------------------------------

using TransactionTest = harness::LibraryScenario;

TEST_F(TransactionTest, AWriteTheDeviceDoesNotTakeFailsAtOnceAndTheNextCommandWorks) {
  emulator::Device& device = AddDevice();
  // Writes are refused before the device is opened, and opening still has to succeed: it does not
  // depend on a write.
  device.RefuseWrites(true);
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(2, 1), 0);

  int mode = 0;
  // The write's own time-out is 200 ms; waiting for a reply would take 12 s.
  EXPECT_EQ(harness::ReturnsWithin("get_vr_mode()", std::chrono::seconds(5),
                                   [&] { return lib.get_vr_mode(&mode); }),
            1);
  EXPECT_EQ(mode, -1);
  // 1460 is the Windows time-out error. That it is the only entry shows that the call gave up at
  // the write and did not go on to wait for a response.
  EXPECT_THAT(harness::EntriesAfter(log(), kInitialDone),
              ElementsAre(Error("WinUSBBulkWrite failed (1460)")));

  device.RefuseWrites(false);
  device.QueueReply(emulator::kCmdGetVrMode, harness::PayloadReply(emulator::IntReply(2)));
  EXPECT_EQ(lib.get_vr_mode(&mode), 0);
  EXPECT_EQ(mode, 2);
  // The device received one get_vr_mode, the second. The refused one was neither delivered late
  // nor repeated.
  EXPECT_THAT(harness::ReceivedCommands(device), ElementsAre(emulator::kCmdGetVrMode));
}

// The one test that waits out the 12 s response time-out.
TEST_F(TransactionTest, NoReplyFailsAfterTheTimeOutAndALateOneEndsTheNextCommand) {
  emulator::Device& device = AddDevice();
  // Neither command gets an automatic reply, so the only response that start can meet is the one
  // sent by hand below.
  device.QueueReply(emulator::kCmdGetVrMode, harness::NoReply());
  device.QueueReply(emulator::kCmdStartVrMode, harness::NoReply());
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(2, 1), 0);

  int mode = 0;
  EXPECT_EQ(harness::ReturnsWithin("get_vr_mode()", std::chrono::seconds(30),
                                   [&] { return lib.get_vr_mode(&mode); }),
            1);
  EXPECT_EQ(mode, -1);
  // Start blocks until its transaction ends, so it runs on another thread while this one sends the
  // late answer.
  std::future<int> started = std::async(std::launch::async, [&] { return lib.start(); });
  // The answer must follow start's write. A response that arrives before the command is sent is
  // discarded, as StaleResponseTest shows, and start would then wait out its own time-out.
  ASSERT_TRUE(device.WaitForOutTransfers(2, harness::kGenerousWait));
  // The answer to get_vr_mode comes only now, while start waits for its own.
  device.SendResponse(harness::ResponseCode(emulator::kCmdGetVrMode), emulator::IntReply(3));

  EXPECT_EQ(
      harness::ReturnsWithin("start()", harness::kGenerousWait, [&] { return started.get(); }), 1);
  // The first entry is the time-out of get_vr_mode. The second shows that a response with the
  // wrong code ends the transaction as a failure; the command does not keep waiting for the right
  // one.
  EXPECT_THAT(harness::EntriesAfter(log(), kInitialDone),
              ElementsAre(Error("Receive command response (18) failed"),
                          Error("Received command 18 for command 20 Received Length 4")));
  // Each transaction writes once: nothing is sent again.
  EXPECT_THAT(harness::ReceivedCommands(device),
              ElementsAre(emulator::kCmdGetVrMode, emulator::kCmdStartVrMode));
}

using StaleResponseTest = harness::ProtocolScenario;

TEST_P(StaleResponseTest, AResponseThatCameBeforeTheCommandIsNotTakenForItsAnswer) {
  emulator::Device& device = AddDevice(harness::DeviceOptions(framing()));
  const harness::Api& lib = LoadLibrary();
  lib.register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
  ASSERT_EQ(lib.initial(version(), 1), 0);
  // The stray response has the right code and a valid size, so only its time of arrival tells it
  // from the real answer. Its 7 against the real 2 shows which one was read.
  device.SendResponse(harness::ResponseCode(emulator::kCmdGetVrMode), emulator::IntReply(7));
  // Frames are read in order: once the pose is delivered, the stray response has been stored.
  device.SendPose(emulator::PoseSample{});
  ASSERT_TRUE(poses().WaitFor(1));
  // The answer comes late enough that a wait ended by the stray response would read that one.
  device.QueueReply(emulator::kCmdGetVrMode, harness::PayloadReply(emulator::IntReply(2), 300));

  int mode = 0;
  EXPECT_EQ(lib.get_vr_mode(&mode), 0);

  EXPECT_EQ(mode, 2);
  // The single entry belongs to the real answer: the stray response is not logged as received for
  // any command.
  EXPECT_THAT(harness::EntriesContaining(log(), "Received command"),
              ElementsAre(Info("Received command 18 for command 18 Received Length 4")));
}

INSTANTIATE_FOR_ALL_PROTOCOLS(StaleResponseTest);

// ---- Without an open device -------------------------------------------------------------------

struct ClosedRow {
  const char* name;
  bool openedAndReleased;  // otherwise initial() was never called
};

class ClosedDeviceTest : public harness::LibraryScenario,
                         public testing::WithParamInterface<ClosedRow> {};

TEST_P(ClosedDeviceTest, CommandsFailWithAnInvalidHandleAndSendNothing) {
  emulator::Device& device = AddDevice();
  const harness::Api& lib = LoadLibrary();
  if (GetParam().openedAndReleased) {
    ASSERT_EQ(lib.initial(2, 1), 0);
    ASSERT_EQ(Release(lib), 0);
  }

  int mode = 0;
  EXPECT_EQ(lib.get_vr_mode(&mode), 1);
  EXPECT_EQ(mode, -1);
  EXPECT_EQ(lib.start(), 1);

  // One entry for each of the two commands; 6 is the Windows invalid-handle error. There is no
  // entry about a missing response, so neither command went on to wait for one.
  EXPECT_THAT(
      harness::EntriesAfter(log(), "Exit from release"),
      ElementsAre(Error("WinUSBBulkWrite failed (6)"), Error("WinUSBBulkWrite failed (6)")));
  EXPECT_THAT(device.OutTransfers(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(States, ClosedDeviceTest,
                         testing::Values(ClosedRow{"BeforeInitial", false},
                                         ClosedRow{"AfterRelease", true}),
                         harness::RowName<ClosedRow>);

TEST_F(TransactionTest, GetVrModeWithoutAPlaceForTheModeFailsAndSendsNothing) {
  emulator::Device& device = AddDevice();
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(2, 1), 0);

  // The device is open, so the null pointer is the only reason to fail, and it has to be noticed
  // before anything is written.
  EXPECT_EQ(lib.get_vr_mode(nullptr), 1);

  EXPECT_THAT(harness::EntriesAfter(log(), kInitialDone),
              ElementsAre(AllOf(Field(&LogEntry::level, 'E'),
                                Field(&LogEntry::message, HasSubstr("get_vr_mode")))));
  EXPECT_THAT(device.OutTransfers(), IsEmpty());
}

// ---- Commands and other threads ---------------------------------------------------------------

using ReleaseWhileWaitingTest = harness::ProtocolScenario;

TEST_P(ReleaseWhileWaitingTest, EndsTheWaitingCommandPromptlyAndTheDeviceOpensAgain) {
  emulator::Device& device = AddDevice(harness::DeviceOptions(framing()));
  // With no reply coming, the query stays in its wait until release ends it or 12 s pass.
  device.QueueReply(emulator::kCmdGetVrMode, harness::NoReply());
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(version(), 1), 0);
  int mode = 0;
  std::future<int> query = std::async(std::launch::async, [&] { return lib.get_vr_mode(&mode); });
  // Release must find the command already waiting for its response. Called earlier, it could make
  // the write itself fail, and the log would hold a different error from the one expected below.
  ASSERT_TRUE(device.WaitForOutTransfers(1, harness::kGenerousWait));

  EXPECT_EQ(Release(lib), 0);

  // Five seconds is less than the response time-out, so returning in time shows that release ended
  // the wait. The query's thread writes to mode, which may be read only after this get.
  EXPECT_EQ(
      harness::ReturnsWithin("get_vr_mode()", std::chrono::seconds(5), [&] { return query.get(); }),
      1);
  EXPECT_EQ(mode, -1);
  EXPECT_TRUE(log().Contains("Receive command response (18) failed"));
  ASSERT_EQ(lib.initial(version(), 1), 0);
  // The suppressed reply was used up by the first query, so this one answers the query after
  // reopening and shows that the ended wait left nothing behind.
  device.QueueReply(emulator::kCmdGetVrMode, harness::PayloadReply(emulator::IntReply(4)));
  EXPECT_EQ(lib.get_vr_mode(&mode), 0);
  EXPECT_EQ(mode, 4);
}

INSTANTIATE_FOR_ALL_PROTOCOLS(ReleaseWhileWaitingTest);

// Three host threads send commands at once while every reply comes a little after its request. A
// second request on the wire before the first is answered would let one thread take another's
// reply: a mismatch line, or a mode out of order.
using ConcurrentCommandsTest = harness::ProtocolScenario;

TEST_P(ConcurrentCommandsTest, AllCompleteOneAtATimeEachWithItsOwnReply) {
  // The list of modes expected from the first thread is written out for eight calls and has to
  // change with this number.
  constexpr int kCallsPerThread = 8;
  constexpr uint32_t kReplyDelayMs = 5;
  emulator::Device& device = AddDevice(harness::DeviceOptions(framing()));
  // Only one thread sends get_vr_mode, so it must see 1 to 8 in exactly this order; a lost or
  // swapped reply breaks the sequence.
  for (int32_t mode = 1; mode <= kCallsPerThread; ++mode) {
    device.QueueReply(emulator::kCmdGetVrMode,
                      harness::PayloadReply(emulator::IntReply(mode), kReplyDelayMs));
  }
  // set_tracking_mode sends one command, get_tracking_mode with both pointers three.
  for (int reply = 0; reply < 4 * kCallsPerThread; ++reply) {
    device.QueueReply(0, harness::DelayedReply(kReplyDelayMs));
  }
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(version(), 1), 0);

  // Holds the three threads back until all have been created, so that their commands overlap.
  // Nothing may leave the test between here and set_value: the futures of std::async wait for
  // their threads when destroyed, and those threads would still be waiting for this promise.
  std::promise<void> go;
  const std::shared_future<void> ready = go.get_future().share();
  std::future<std::vector<int>> modes = std::async(std::launch::async, [&] {
    ready.wait();
    std::vector<int> seen;
    for (int call = 0; call < kCallsPerThread; ++call) {
      int mode = 0;
      // A failed call is recorded as -1, so one list carries both results and modes.
      seen.push_back(lib.get_vr_mode(&mode) == 0 ? mode : -1);
    }
    return seen;
  });
  std::future<std::vector<int>> settings = std::async(std::launch::async, [&] {
    ready.wait();
    std::vector<int> results;
    for (int call = 0; call < kCallsPerThread; ++call) {
      results.push_back(
          lib.set_tracking_mode(call % 2 == 0 ? SDQ_TRACKING_ROTATIONAL : SDQ_TRACKING_POSITIONAL));
    }
    return results;
  });
  std::future<std::vector<int>> queries = std::async(std::launch::async, [&] {
    ready.wait();
    std::vector<int> seen;
    for (int call = 0; call < kCallsPerThread; ++call) {
      int mode = 0;
      int mask = 0;
      // A wrong mask counts as a failure too, so the check on the collected modes covers the
      // result, the mask and the mode together.
      seen.push_back(lib.get_tracking_mode(&mode, &mask) == 0 && mask == 7 ? mode : -1);
    }
    return seen;
  });
  go.set_value();

  const auto collect = [](std::future<std::vector<int>>& results) {
    return harness::ReturnsWithin("a command thread", std::chrono::seconds(30),
                                  [&] { return results.get(); });
  };
  EXPECT_THAT(collect(modes), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
  EXPECT_THAT(collect(settings), Each(0));
  // The settings thread switches between the two modes meanwhile, so a query may rightly see
  // either; which one depends on timing.
  EXPECT_THAT(collect(queries), Each(AnyOf(SDQ_TRACKING_ROTATIONAL, SDQ_TRACKING_POSITIONAL)));

  // Each round of calls sends 1 + 1 + 3 = 5 commands, 40 in all, and each of them must also have
  // its line in the log.
  EXPECT_THAT(harness::ReceivedCommands(device), SizeIs(5 * kCallsPerThread));
  const std::vector<LogEntry> received = harness::EntriesContaining(log(), "Received command");
  EXPECT_THAT(received, SizeIs(5 * kCallsPerThread));
  // A reply matched to the wrong command is logged with the same text but as an error, so the
  // level has to be checked as well as the number of lines.
  EXPECT_THAT(received, Each(Field(&LogEntry::level, 'I')));
  // Covers errors with other texts, such as a failed write or a missing response.
  EXPECT_THAT(harness::EntriesAfter(log(), kInitialDone), Each(Field(&LogEntry::level, Ne('E'))));
}

INSTANTIATE_FOR_ALL_PROTOCOLS(ConcurrentCommandsTest);

}  // namespace
