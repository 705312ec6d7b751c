// Reading the two configuration blobs: size queries, reads in chunks reassembled byte for byte,
// a read that fails part way, replies outside the protocol, and arguments a read cannot use. The
// host's buffer carries guard bytes behind its size: nothing may land there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "emulator/blobs.h"
#include "emulator/commands.h"
#include "emulator/little_endian.h"
#include "harness/library_scenario.h"
#include "harness/received_requests.h"
#include "harness/replies.h"
#include "harness/row_name.h"

namespace {

using emulator::Framing;
using emulator::Reply;
using harness::EmptyReply;
using harness::Error;
using harness::LogEntry;
using harness::PayloadReply;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

using BlobRead = decltype(&::get_sdk_config);

// One row per library function that reads a blob, so the same tests run against each. `failure` is
// the line the library logs last when that read fails.
struct BlobExport {
  const char* name;
  // A pointer to a member of the function table, not to a function: it is applied to the loaded
  // library's table when a test runs.
  BlobRead harness::Api::*read;
  uint16_t type;
  std::string failure;
};

// Both parameterised suites below draw on this list, so a row added here runs in each of them.
const std::vector<BlobExport> kExports = {
    {"SdkConfig", &harness::Api::get_sdk_config, emulator::kBlobSdkConfig, "GetSDKConfig failed"},
    {"CameraCalibration", &harness::Api::get_tracking_camera_calibration,
     emulator::kBlobCameraCalibration, "GetTrackingCameraCalibration failed"},
};

// The header of a read request as the device received it.
struct ChunkRequest {
  uint32_t offset;
  // Signed, because a size query sends -1 here.
  int32_t byteCount;
  uint16_t type;

  // ElementsAre compares requests with this.
  bool operator==(const ChunkRequest& other) const {
    return offset == other.offset && byteCount == other.byteCount && type == other.type;
  }
};

// GoogleTest finds this by argument-dependent lookup and uses it to print requests in failure
// messages.
void PrintTo(const ChunkRequest& request, std::ostream* out) {
  *out << "{offset " << request.offset << ", byteCount " << request.byteCount << ", type "
       << request.type << "}";
}

// Decodes the requests in the order received: offset in bytes 0 to 3, byteCount in 4 to 7, type in
// 8 and 9, little endian. A request with another command also fails the test, so stray traffic
// does not go unnoticed.
std::vector<ChunkRequest> ChunkRequests(const emulator::Device& device) {
  std::vector<ChunkRequest> requests;
  for (const emulator::Request& request : harness::ReceivedRequests(device)) {
    EXPECT_EQ(request.command, emulator::kCmdReadBlob);
    EXPECT_EQ(request.payload.size(), 10u) << "a read request carries the 10-byte header";
    // The expectation above does not stop the function, so a short payload has to be skipped
    // before its bytes are indexed.
    if (request.payload.size() < 10) {
      continue;
    }
    requests.push_back({emulator::GetLe32(&request.payload[0]),
                        static_cast<int32_t>(emulator::GetLe32(&request.payload[4])),
                        emulator::GetLe16(&request.payload[8])});
  }
  return requests;
}

// A reply payload: the header (whose offset and type the library does not read), then data.
std::vector<uint8_t> ChunkPayload(int32_t byteCount, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> payload(10, 0);
  // The count is written as given and not derived from `data`, so a test can announce more bytes
  // than it carries, or a negative count.
  emulator::PutLe32(&payload[4], static_cast<uint32_t>(byteCount));
  payload.insert(payload.end(), data.begin(), data.end());
  return payload;
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t at = 0; at < size; ++at) {
    // at * 7 alone repeats every 256 bytes; adding at / 256 shifts each further block by one. With
    // seed 3, byte 0 is 3 and byte 256 is 4, so data copied from the wrong offset shows up.
    bytes[at] = static_cast<uint8_t>(seed + at * 7 + at / 256);
  }
  return bytes;
}

// The host's buffer: `size` bytes the library may write, then guard bytes it must not touch.
class GuardedBuffer {
 public:
  // Neither zero nor the guard value, so a byte the library left alone can be told from one it
  // cleared.
  static constexpr uint8_t kFill = 0xA5;
  static constexpr uint8_t kGuard = 0x5A;
  static constexpr size_t kGuardBytes = 64;

  // A size of 0 still leaves 64 guard bytes, so data() is not null and a read with it does not
  // count as a size query.
  explicit GuardedBuffer(size_t size) : size_(size), bytes_(size + kGuardBytes, kFill) {
    std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(size), bytes_.end(), kGuard);
  }

  uint8_t* data() { return bytes_.data(); }
  // Only the host's part, without the guard bytes, so it compares directly with the expected data.
  std::vector<uint8_t> contents() const {
    return {bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(size_)};
  }
  bool guardIntact() const {
    return std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(size_), bytes_.end(),
                       [](uint8_t byte) { return byte == kGuard; });
  }

 private:
  size_t size_;
  std::vector<uint8_t> bytes_;
};

// Braces would make a vector of two bytes.
std::vector<uint8_t> Zeros(size_t size) {
  return std::vector<uint8_t>(size, 0);  // NOLINT(modernize-return-braced-init-list)
}

// Takes `first` by value, so the caller's vector stays as it was.
std::vector<uint8_t> Concat(std::vector<uint8_t> first, const std::vector<uint8_t>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// `size` must not exceed bytes.size(); it is not checked.
std::vector<uint8_t> Head(const std::vector<uint8_t>& bytes, size_t size) {
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)};
}

// ---- Each export ------------------------------------------------------------------------------

class BlobFixture : public harness::LibraryScenario {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use both pointers
  // without checking them.
  void SetUp() override {
    device_ = &AddDevice();
    lib_ = &LoadLibrary();
    ASSERT_EQ(lib_->initial(2, 1), 0);
  }

  // Returns fewer entries when the log is shorter than `count`, so a missing line fails the
  // matcher instead of reading out of range. With 5 entries and a count of 2, it starts at index
  // 3.
  std::vector<LogEntry> LastEntries(size_t count) const {
    const std::vector<LogEntry> entries = log().Entries();
    const size_t from = entries.size() > count ? entries.size() - count : 0;
    return {entries.begin() + static_cast<std::ptrdiff_t>(from), entries.end()};
  }

  emulator::Device* device_ = nullptr;
  const harness::Api* lib_ = nullptr;
};

// Runs each test once per export. Read() calls the export under test and Request() builds the
// request expected for its blob type.
class BlobTest : public BlobFixture, public testing::WithParamInterface<BlobExport> {
 protected:
  // A read that never ends would hang the test: it fails it instead.
  int Read(int32_t* size, uint8_t* buffer) {
    // Picks the function pointer out of the loaded library's table through the row's member
    // pointer.
    const BlobRead read = (*lib_).*GetParam().read;
    return harness::ReturnsWithin("the blob read", harness::kGenerousWait,
                                  [&] { return read(size, buffer); });
  }

  ChunkRequest Request(uint32_t offset, int32_t byteCount) const {
    return {offset, byteCount, GetParam().type};
  }
};

// A null buffer makes the call a size query: one request at offset 0 with byteCount -1. Starting
// from -7 shows that the value passed in is neither refused nor sent.
TEST_P(BlobTest, SizeQueryStoresTheTotalWhateverTheSizeHeld) {
  int32_t size = -7;

  EXPECT_EQ(Read(&size, nullptr), 0);

  EXPECT_EQ(size, static_cast<int32_t>(device_->Blob(GetParam().type).size()));
  EXPECT_THAT(ChunkRequests(*device_), ElementsAre(Request(0, -1)));
}

// An empty reply to a size query counts as success and is reported as -1, unlike an empty reply to
// a read, which fails.
TEST_P(BlobTest, SizeQueryAnsweredWithoutPayloadStoresMinusOne) {
  device_->QueueReply(emulator::kCmdReadBlob, EmptyReply());
  int32_t size = 500;

  EXPECT_EQ(Read(&size, nullptr), 0);

  EXPECT_EQ(size, -1);
}

TEST_P(BlobTest, AFailedSizeQueryLeavesTheSizeAsItWas) {
  device_->QueueReply(emulator::kCmdReadBlob, harness::CodedReply(emulator::kCmdReadBlob));
  // An unlikely value, so that any store into it would be noticed.
  int32_t size = -7;

  EXPECT_EQ(Read(&size, nullptr), 1);

  EXPECT_EQ(size, -7);
  EXPECT_THAT(LastEntries(1), ElementsAre(Error(GetParam().failure)));
}

TEST_P(BlobTest, ReadsTheWholeBlobByteForByteOneChunkAtATime) {
  int32_t size = 0;
  ASSERT_EQ(Read(&size, nullptr), 0);
  const std::vector<uint8_t> blob = device_->Blob(GetParam().type);
  ASSERT_EQ(size, static_cast<int32_t>(blob.size()));
  // With 240 bytes or fewer one request would do, and the loop over chunks would go untested.
  ASSERT_GT(blob.size(), 240u) << "the blob should take several chunks";
  GuardedBuffer buffer(blob.size());

  EXPECT_EQ(Read(&size, buffer.data()), 0);

  EXPECT_EQ(buffer.contents(), blob);
  EXPECT_TRUE(buffer.guardIntact());
  // Each request asks for everything still missing.
  std::vector<ChunkRequest> expected = {Request(0, -1)};
  // Offsets rise by 240 while the count falls by as much: a blob of 600 bytes would give 0/600,
  // 240/360 and 480/120.
  for (size_t done = 0; done < blob.size(); done += 240) {
    expected.push_back(
        Request(static_cast<uint32_t>(done), static_cast<int32_t>(blob.size() - done)));
  }
  EXPECT_THAT(ChunkRequests(*device_), ElementsAreArray(expected));
}

TEST_P(BlobTest, AFailedSecondChunkKeepsTheFirstAndZerosTheRest) {
  const std::vector<uint8_t> blob = Pattern(600, 3);
  device_->SetBlob(GetParam().type, blob);
  // Queued replies are used up in order. This one lets the device answer the first request from
  // its blob, as the check of the first 240 bytes shows, so the coded reply meets the second
  // request.
  device_->QueueReply(emulator::kCmdReadBlob, Reply{});
  device_->QueueReply(emulator::kCmdReadBlob, harness::CodedReply(emulator::kCmdReadBlob));
  GuardedBuffer buffer(500);
  int32_t size = 500;

  EXPECT_EQ(Read(&size, buffer.data()), 1);

  // Of the 500 bytes wanted, 240 arrived; the other 260 must be zero rather than the fill value.
  EXPECT_EQ(buffer.contents(), Concat(Head(blob, 240), Zeros(260)));
  EXPECT_TRUE(buffer.guardIntact());
  EXPECT_EQ(size, 500);
  EXPECT_THAT(ChunkRequests(*device_), ElementsAre(Request(0, 500), Request(240, 260)));
  // The fault in the reply is logged first, then the failure of the export as a whole.
  EXPECT_THAT(LastEntries(2), ElementsAre(Error("Received command 207 for command 48 Received "
                                                "Length 250"),
                                          Error(GetParam().failure)));
}

// After a full chunk, so that bytes left over from it would show.
TEST_P(BlobTest, BytesAChunkAnnouncesButDoesNotCarryArriveAsZeros) {
  const std::vector<uint8_t> blob = Pattern(600, 3);
  device_->SetBlob(GetParam().type, blob);
  device_->QueueReply(emulator::kCmdReadBlob, Reply{});
  // Another seed than the blob's, so these bytes cannot be mistaken for blob data.
  const std::vector<uint8_t> carried = Pattern(60, 9);
  // Announces 100 bytes, exactly what is still missing of 340 after the first 240, but carries 60.
  device_->QueueReply(emulator::kCmdReadBlob, PayloadReply(ChunkPayload(100, carried)));
  GuardedBuffer buffer(340);
  int32_t size = 340;

  EXPECT_EQ(Read(&size, buffer.data()), 0);

  // 240 from the first chunk, 60 carried and 40 zeros make up the 340. The announced count ends
  // the read, so no third request follows.
  EXPECT_EQ(buffer.contents(), Concat(Concat(Head(blob, 240), carried), Zeros(40)));
  EXPECT_TRUE(buffer.guardIntact());
  EXPECT_THAT(ChunkRequests(*device_), ElementsAre(Request(0, 340), Request(240, 100)));
}

// With a buffer, a size of 0 is a read of nothing and not a size query: the request carries 0
// instead of -1.
TEST_P(BlobTest, ASizeOfZeroStillSendsOneRequest) {
  GuardedBuffer buffer(0);
  int32_t size = 0;

  EXPECT_EQ(Read(&size, buffer.data()), 0);

  EXPECT_TRUE(buffer.guardIntact());
  EXPECT_THAT(ChunkRequests(*device_), ElementsAre(Request(0, 0)));
}

// Tried with and without a buffer, because the buffer decides between a size query and a read, and
// both need the size.
TEST_P(BlobTest, ANullSizeIsRefusedWithoutSending) {
  GuardedBuffer buffer(16);

  EXPECT_EQ(Read(nullptr, nullptr), 1);
  EXPECT_EQ(log().Entries().back().level, 'E');
  EXPECT_EQ(Read(nullptr, buffer.data()), 1);
  EXPECT_EQ(log().Entries().back().level, 'E');

  EXPECT_EQ(buffer.contents(), std::vector<uint8_t>(16, GuardedBuffer::kFill));
  EXPECT_THAT(device_->OutTransfers(), IsEmpty());
}

// The sign matters only with a buffer: a size query accepts -7 as its starting value, while here
// -5 would be the number of bytes to read.
TEST_P(BlobTest, ANegativeSizeInAReadIsRefusedWithoutSendingOrWriting) {
  GuardedBuffer buffer(16);
  int32_t size = -5;

  EXPECT_EQ(Read(&size, buffer.data()), 1);

  EXPECT_EQ(log().Entries().back().level, 'E');
  EXPECT_EQ(size, -5);
  // Still the fill value, so a refused read does not clear the buffer, whereas one that fails
  // after sending does.
  EXPECT_EQ(buffer.contents(), std::vector<uint8_t>(16, GuardedBuffer::kFill));
  EXPECT_TRUE(buffer.guardIntact());
  EXPECT_THAT(device_->OutTransfers(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Exports, BlobTest, testing::ValuesIn(kExports),
                         harness::RowName<BlobExport>);

// ---- Chunks in each protocol version ----------------------------------------------------------

class ChunkedReadTest : public harness::LibraryScenario,
                        public testing::WithParamInterface<std::tuple<Framing, BlobExport>> {};

// Builds its own device and library instead of using BlobFixture, whose SetUp initialises with
// fixed arguments, because the framing changes from row to row.
TEST_P(ChunkedReadTest, FiveHundredBytesComeIn240And240And20) {
  const auto& [framing, blobExport] = GetParam();
  emulator::Device& device = AddDevice(harness::DeviceOptions(framing));
  // Longer than the read, so that only the size of the read ends it.
  const std::vector<uint8_t> blob = Pattern(600, 1);
  device.SetBlob(blobExport.type, blob);
  // Sets the chunk size explicitly, as the expected offsets 0, 240 and 480 depend on it.
  device.SetBlobChunkSize(240);
  const harness::Api& lib = LoadLibrary();
  // The version passed here has to match the framing the device was created with.
  ASSERT_EQ(lib.initial(harness::VersionArgument(framing), 1), 0);
  GuardedBuffer buffer(500);
  int32_t size = 500;

  EXPECT_EQ((lib.*blobExport.read)(&size, buffer.data()), 0);

  EXPECT_EQ(buffer.contents(), Head(blob, 500));
  EXPECT_TRUE(buffer.guardIntact());
  EXPECT_EQ(size, 500) << "a read leaves the size alone";
  const uint16_t type = blobExport.type;
  // Each count is what remains of 500: 500, then 260, then 20. The last is shorter than a chunk
  // although the blob has more to give.
  EXPECT_THAT(ChunkRequests(device),
              ElementsAre(ChunkRequest{0, 500, type}, ChunkRequest{240, 260, type},
                          ChunkRequest{480, 20, type}));
}

INSTANTIATE_TEST_SUITE_P(ProtocolsAndExports, ChunkedReadTest,
                         testing::Combine(testing::ValuesIn(harness::kAllFramings),
                                          testing::ValuesIn(kExports)),
                         [](const testing::TestParamInfo<std::tuple<Framing, BlobExport>>& row) {
                           // GoogleTest requires unique test names of letters, digits and
                           // underscores; the framing's number and the export's name together make
                           // each combination distinct.
                           return "V1_" + std::to_string(static_cast<int>(std::get<0>(row.param))) +
                                  "_" + std::get<1>(row.param).name;
                         });

// ---- Replies outside the protocol -------------------------------------------------------------

struct FaultyReplyRow {
  const char* name;
  // Used both as the size passed to the read and as the size of the buffer.
  int32_t size;
  Reply reply;
  std::string fault;  // a word of the line that names it
};

// Only through the SDK configuration: the two exports share their reading.
class FaultyReplyTest : public BlobFixture, public testing::WithParamInterface<FaultyReplyRow> {};

// Queues one faulty reply as the answer to the first request. The read must fail, send nothing
// more, and log the specific fault before the general failure.
TEST_P(FaultyReplyTest, EndsTheReadAsAFailureNamingTheFault) {
  const FaultyReplyRow& row = GetParam();
  device_->QueueReply(emulator::kCmdReadBlob, row.reply);
  GuardedBuffer buffer(static_cast<size_t>(row.size));
  int32_t size = row.size;

  const int result = harness::ReturnsWithin("the blob read", harness::kGenerousWait, [&] {
    return lib_->get_sdk_config(&size, buffer.data());
  });

  EXPECT_EQ(result, 1);
  // Zeros and not the fill value: the whole requested range is cleared, even where the faulty
  // reply carried data.
  EXPECT_EQ(buffer.contents(), Zeros(static_cast<size_t>(row.size)));
  EXPECT_TRUE(buffer.guardIntact());
  EXPECT_EQ(device_->OutTransfers().size(), 1u) << "no further request";
  const std::vector<LogEntry> last = LastEntries(2);
  // Stops here if lines are missing, since both entries are indexed below.
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0].level, 'E');
  EXPECT_THAT(last[0].message, testing::HasSubstr(row.fault));
  EXPECT_EQ(last[1], Error("GetSDKConfig failed"));
}

// The sizes are chosen so that each row trips one limit. A count of 241 is within the 300 wanted
// but above 240; 150 is below 240 but above the 100 wanted. In the last row the count of 240 is
// valid, but 10 header bytes and 245 data bytes make a payload of 255, above 250.
INSTANTIATE_TEST_SUITE_P(
    Replies, FaultyReplyTest,
    testing::Values(
        FaultyReplyRow{"EmptyPayloadWhileBytesAreWanted", 100, EmptyReply(), "no data"},
        FaultyReplyRow{"CountZeroWhileBytesAreWanted", 100, PayloadReply(ChunkPayload(0, {})),
                       "no data"},
        FaultyReplyRow{"NegativeCount", 100, PayloadReply(ChunkPayload(-5, {})), "negative"},
        FaultyReplyRow{"CountAbove240", 300, PayloadReply(ChunkPayload(241, {})), "above 240"},
        FaultyReplyRow{"CountAboveTheBytesWanted", 100,
                       PayloadReply(ChunkPayload(150, Pattern(150, 5))), "still wanted"},
        FaultyReplyRow{"PayloadLongerThan250", 240,
                       PayloadReply(ChunkPayload(240, Pattern(245, 5))), "250"}),
    harness::RowName<FaultyReplyRow>);

}  // namespace
