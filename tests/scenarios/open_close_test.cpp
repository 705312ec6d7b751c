// Opening and closing the device: what initial() and release() do to the device and write to the
// log, in each protocol version and each way the opening can fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/library_scenario.h"
#include "harness/row_name.h"

namespace {

using emulator::Framing;
using harness::Error;
using harness::Info;
using harness::LogEntry;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::SizeIs;

// WinUSB's pipe policy numbers.
constexpr uint32_t kShortPacketTerminate = 0x01;
constexpr uint32_t kAutoClearStall = 0x02;
constexpr uint32_t kPipeTransferTimeout = 0x03;
constexpr uint32_t kIgnoreShortPackets = 0x04;
constexpr uint32_t kAllowPartialReads = 0x05;

const std::vector<uint8_t> k200Ms = {200, 0, 0, 0};
const std::vector<uint8_t> kOff = {0};
const std::vector<uint8_t> kOn = {1};

struct PolicyRow {
  const char* name;
  uint8_t pipe;
  uint32_t policy;
  std::vector<uint8_t> value;
  std::string failureMessage;
};

// Every policy the opening sets, in the order it sets them.
const std::vector<PolicyRow> kPolicies = {
    {"ControlTimeout", 0x00, kPipeTransferTimeout, k200Ms,
     "failed to set PIPE_TRANSFER_TIMEOUT for control endpoint 00"},
    {"OutTimeout", 0x03, kPipeTransferTimeout, k200Ms,
     "failed to set PIPE_TRANSFER_TIMEOUT for control endpoint 03"},
    {"OutShortPacketTerminate", 0x03, kShortPacketTerminate, kOff,
     "failed to disable SHORT_PACKET_TERMINATE for endpoint 03"},
    {"OutIgnoreShortPackets", 0x03, kIgnoreShortPackets, kOff,
     "failed to disable IGNORE_SHORT_PACKETS for endpoint 03"},
    {"OutAllowPartialReads", 0x03, kAllowPartialReads, kOn,
     "failed to enable ALLOW_PARTIAL_READS for endpoint 03"},
    {"OutAutoClearStall", 0x03, kAutoClearStall, kOn,
     "failed to enable AUTO_CLEAR_STALL for endpoint 03"},
    {"InTimeout", 0x83, kPipeTransferTimeout, k200Ms,
     "failed to set PIPE_TRANSFER_TIMEOUT for control endpoint 83"},
    {"InShortPacketTerminate", 0x83, kShortPacketTerminate, kOff,
     "failed to disable SHORT_PACKET_TERMINATE for endpoint 83"},
    {"InIgnoreShortPackets", 0x83, kIgnoreShortPackets, kOff,
     "failed to disable IGNORE_SHORT_PACKETS for endpoint 83"},
    {"InAllowPartialReads", 0x83, kAllowPartialReads, kOn,
     "failed to enable ALLOW_PARTIAL_READS for endpoint 83"},
    {"InAutoClearStall", 0x83, kAutoClearStall, kOn,
     "failed to enable AUTO_CLEAR_STALL for endpoint 83"},
};

// A policy call as the device recorded it, comparable and printable.
struct Policy {
  uint8_t pipe;
  uint32_t policy;
  std::vector<uint8_t> value;

  bool operator==(const Policy& other) const {
    return pipe == other.pipe && policy == other.policy && value == other.value;
  }
};

void PrintTo(const Policy& call, std::ostream* out) {
  *out << "pipe " << std::hex << int{call.pipe} << " policy " << call.policy << " value {";
  for (uint8_t byte : call.value) {
    *out << ' ' << int{byte};
  }
  *out << " }" << std::dec;
}

std::vector<Policy> RecordedPolicies(const emulator::Device& device) {
  std::vector<Policy> calls;
  for (const emulator::PolicyCall& call : device.PolicyCalls()) {
    calls.push_back({call.pipe, call.policy, call.value});
  }
  return calls;
}

std::string VersionLine(Framing framing) {
  switch (framing) {
    case Framing::V1_0:
      return "Use USB protocol version 1.0 (Post CS3&CS4)";
    case Framing::V1_1:
      return "Use USB protocol version 1.1 (Post CS5&CS6)";
    case Framing::V1_2:
      return "Use USB protocol version 1.2 (Post CS7&CS8)";
  }
  return "unknown framing";
}

std::string FoundPath(const std::string& path) {
  return "[WinUSB] Got device path of USB bulk device: " + path;
}

int Release(const harness::Api& lib) {
  return harness::ReturnsWithin("release()", harness::kGenerousWait, [&] { return lib.release(); });
}

// ---- Choosing the protocol --------------------------------------------------------------------

struct VersionRow {
  const char* name;
  int version;
  Framing framing;
};

class ProtocolChoiceTest : public harness::LibraryScenario,
                           public testing::WithParamInterface<VersionRow> {};

TEST_P(ProtocolChoiceTest, OpensTheDeviceInTheChosenFramingAndLogsEachStep) {
  const Framing framing = GetParam().framing;
  emulator::Device& device = AddDevice(harness::DeviceOptions(framing));
  const harness::Api& lib = LoadLibrary();

  EXPECT_EQ(lib.initial(GetParam().version, 1), 0);

  EXPECT_THAT(
      log().Entries(),
      ElementsAre(Info("Enter initial"), Info(VersionLine(framing)), Info(FoundPath(DevicePath())),
                  Info("Initial successfully"), Info("Exit from initial")));
  // The opening sends nothing; the first command shows the framing in use.
  EXPECT_THAT(device.OutTransfers(), IsEmpty());
  int mode = 0;
  lib.get_vr_mode(&mode);
  ASSERT_TRUE(device.WaitForOutTransfers(1, harness::kGenerousWait));
  EXPECT_THAT(device.OutTransfers().front(), SizeIs(emulator::OutFrameSize(framing)));
}

INSTANTIATE_TEST_SUITE_P(Versions, ProtocolChoiceTest,
                         testing::Values(VersionRow{"Version0", 0, Framing::V1_0},
                                         VersionRow{"Version1", 1, Framing::V1_1},
                                         VersionRow{"Version2", 2, Framing::V1_2},
                                         VersionRow{"Version7", 7, Framing::V1_0},
                                         VersionRow{"VersionMinus1", -1, Framing::V1_0}),
                         harness::RowName<VersionRow>);

// ---- Pipe policies ----------------------------------------------------------------------------

using OpenCloseTest = harness::LibraryScenario;

TEST_F(OpenCloseTest, SetsTheElevenPipePoliciesInOrder) {
  emulator::Device& device = AddDevice();
  const harness::Api& lib = LoadLibrary();

  ASSERT_EQ(lib.initial(2, 1), 0);

  std::vector<Policy> expected;
  expected.reserve(kPolicies.size());
  for (const PolicyRow& row : kPolicies) {
    expected.push_back({row.pipe, row.policy, row.value});
  }
  EXPECT_THAT(RecordedPolicies(device), ElementsAreArray(expected));
}

class FailingPolicyTest : public harness::LibraryScenario,
                          public testing::WithParamInterface<PolicyRow> {};

TEST_P(FailingPolicyTest, IsLoggedWithItsPipeAndTheOpeningGoesOn) {
  emulator::Device& device = AddDevice();
  device.FailPolicy(GetParam().pipe, GetParam().policy);
  const harness::Api& lib = LoadLibrary();

  EXPECT_EQ(lib.initial(2, 1), 0);

  EXPECT_THAT(log().Entries(),
              ElementsAre(Info("Enter initial"), Info(VersionLine(Framing::V1_2)),
                          Info(FoundPath(DevicePath())), Error(GetParam().failureMessage),
                          Info("Initial successfully"), Info("Exit from initial")));
  EXPECT_THAT(device.PolicyCalls(), SizeIs(kPolicies.size()));
  // A pipe without its time-out must not keep the closing waiting for a read.
  EXPECT_EQ(Release(lib), 0);
}

INSTANTIATE_TEST_SUITE_P(EachPolicy, FailingPolicyTest, testing::ValuesIn(kPolicies),
                         harness::RowName<PolicyRow>);

// ---- Failed openings --------------------------------------------------------------------------

struct OpeningFailure {
  const char* name;
  bool devicePresent;
  uint32_t openError;        // 0: the device opens
  uint32_t initializeError;  // 0: WinUSB initialises
  LogEntry failure;
};

class OpeningFailureTest : public harness::LibraryScenario,
                           public testing::WithParamInterface<OpeningFailure> {};

TEST_P(OpeningFailureTest, LogsTheCauseReturnsOneAndReleaseStillSucceeds) {
  const OpeningFailure& row = GetParam();
  std::vector<LogEntry> expected = {Info("Enter initial"), Info(VersionLine(Framing::V1_2))};
  emulator::Device* device = nullptr;
  if (row.devicePresent) {
    device = &AddDevice();
    if (row.openError != 0) {
      device->FailOpen(row.openError);
    }
    if (row.initializeError != 0) {
      device->FailInitialize(row.initializeError);
    }
    expected.push_back(Info(FoundPath(DevicePath())));
  }
  expected.push_back(row.failure);
  expected.push_back(Info("Exit from initial"));
  const harness::Api& lib = LoadLibrary();

  EXPECT_EQ(lib.initial(2, 1), 1);

  EXPECT_THAT(log().Entries(), ElementsAreArray(expected));
  if (device != nullptr) {
    EXPECT_THAT(device->PolicyCalls(), IsEmpty());
  }
  EXPECT_EQ(Release(lib), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, OpeningFailureTest,
    testing::Values(
        OpeningFailure{"NoDevice", false, 0, 0, Error("[WinUSB] USB bulk device not found")},
        OpeningFailure{"OpenFailsWith5", true, 5, 0,
                       Error("[WinUSB] Failed to open device, last error 5")},
        OpeningFailure{"OpenFailsWith32", true, 32, 0,
                       Error("[WinUSB] Failed to open device, last error 32")},
        OpeningFailure{"WinUsbInitializeFailsWith31", true, 0, 31,
                       Error("[WinUSB] Failed to invoke WinUsb_Initialize, last error 31")}),
    harness::RowName<OpeningFailure>);

// A failed WinUSB initialisation closes the device again: the device, which serves one host at a
// time, takes the next opening.
TEST_F(OpenCloseTest, AFailedWinUsbInitializationLeavesTheDeviceFreeForTheNextOpening) {
  emulator::Device& device = AddDevice();
  device.FailInitialize(31);
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(2, 1), 1);

  device.FailInitialize(0);
  EXPECT_EQ(lib.initial(2, 1), 0);
  EXPECT_FALSE(log().Contains("Failed to open device"));
}

// ---- Discovery and closing --------------------------------------------------------------------

// The path is logged as UTF-8 whatever the C locale, and reaches the device byte for byte, also
// where it is not UTF-8 (a Linux file name is bytes).
struct NameRow {
  const char* name;
  const char* deviceName;
};

class DeviceNameTest : public harness::LibraryScenario,
                       public testing::WithParamInterface<NameRow> {};

TEST_P(DeviceNameTest, OpensTheDeviceAndLogsItsPathAsItIs) {
  AddDevice(harness::DeviceOptions(), GetParam().deviceName);
  const harness::Api& lib = LoadLibrary();

  EXPECT_EQ(lib.initial(2, 1), 0);

  EXPECT_TRUE(log().Contains(FoundPath(DevicePath(GetParam().deviceName))));
  int mode = 0;
  EXPECT_EQ(lib.get_vr_mode(&mode), 1) << "the device answers: VR mode is off";
  EXPECT_EQ(mode, 0);
}

const NameRow kNames[] = {
    {"OutsideAscii", "d\xC3\xA9vice-\xE2\x82\xAC"},
#ifndef _WIN32
    {"NotUtf8", "dev\xE9\xFF"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Names, DeviceNameTest, testing::ValuesIn(kNames),
                         harness::RowName<NameRow>);

#ifndef _WIN32
// The library holds a device path of up to 259 characters; a longer one is not cut to another
// path: the opening fails. The entries here are plain files with names too long for a socket, so
// a path that is taken does not open either.
struct PathLengthRow {
  const char* name;
  size_t length;
  std::vector<LogEntry> found;  // what the opening logs of the path
};

class DevicePathLengthTest : public harness::LibraryScenario,
                             public testing::WithParamInterface<PathLengthRow> {};

TEST_P(DevicePathLengthTest, UpTo259CharactersIsTakenLongerIsRefused) {
  const std::filesystem::path devices = directory() / "devices";
  // The library's path names the backend before the socket's own.
  const std::string path = "emulator:" + devices.string() + "/";
  const std::string name = std::string(GetParam().length - path.size(), 'd');
  std::filesystem::create_directories(devices);
  std::ofstream(devices / name) << "";
  const harness::Api& lib = LoadLibrary();

  EXPECT_EQ(lib.initial(2, 1), 1);

  std::vector<LogEntry> expected = {Info("Enter initial"), Info(VersionLine(Framing::V1_2))};
  for (const LogEntry& entry : GetParam().found) {
    expected.push_back(entry.message.empty() ? Info(FoundPath(path + name)) : entry);
  }
  expected.push_back(Info("Exit from initial"));
  EXPECT_THAT(log().Entries(), ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, DevicePathLengthTest,
    testing::Values(
        // An empty message stands for the line that names the path found.
        PathLengthRow{
            "Of259", 259, {Info(""), Error("[WinUSB] Failed to open device, last error 206")}},
        PathLengthRow{
            "Of260", 260, {Error("[WinUSB] Device path too long (260 characters, at most 259)")}}),
    harness::RowName<PathLengthRow>);
#endif

TEST_F(OpenCloseTest, ASecondInitialClosesTheFirstOpeningBeforeOpeningAgain) {
  AddDevice();
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(2, 1), 0);

  // The device serves one host at a time: a second opening over the first would be refused.
  EXPECT_EQ(lib.initial(2, 1), 0);

  EXPECT_TRUE(log().Contains("Device already open, closing it before opening again"));
  int mode = 0;
  EXPECT_EQ(lib.get_vr_mode(&mode), 1);
  EXPECT_EQ(mode, 0);
}

TEST_F(OpenCloseTest, OpensTheFirstOfTwoDevicesInSortedOrder) {
  emulator::Device& second = AddDevice(harness::DeviceOptions(), "device-b");
  emulator::Device& first = AddDevice(harness::DeviceOptions(), "device-a");
  const harness::Api& lib = LoadLibrary();

  ASSERT_EQ(lib.initial(2, 1), 0);

  EXPECT_TRUE(log().Contains(FoundPath(DevicePath("device-a"))));
  EXPECT_THAT(first.PolicyCalls(), SizeIs(kPolicies.size()));
  EXPECT_THAT(second.PolicyCalls(), IsEmpty());
}

TEST_F(OpenCloseTest, ReleaseBeforeInitialAndTwiceInARowOnlyLogs) {
  const harness::Api& lib = LoadLibrary();

  EXPECT_EQ(Release(lib), 0);
  EXPECT_EQ(Release(lib), 0);

  EXPECT_THAT(log().Entries(), ElementsAre(Info("Enter release"), Info("Exit from release"),
                                           Info("Enter release"), Info("Exit from release")));
}

TEST_F(OpenCloseTest, ReleaseOfAnIdleDeviceEndsPromptlyAndSendsNothing) {
  emulator::Device& device = AddDevice();
  const harness::Api& lib = LoadLibrary();
  lib.register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
  ASSERT_EQ(lib.initial(2, 1), 0);

  EXPECT_EQ(Release(lib), 0);

  // Stopping the reader is no read failure: nothing but the entry and exit lines.
  EXPECT_THAT(log().Entries(), ElementsAre(Info("Enter initial"), Info(VersionLine(Framing::V1_2)),
                                           Info(FoundPath(DevicePath())),
                                           Info("Initial successfully"), Info("Exit from initial"),
                                           Info("Enter release"), Info("Exit from release")));
  EXPECT_THAT(poses().calls(), IsEmpty()) << "no error notification either";
  EXPECT_THAT(device.OutTransfers(), IsEmpty());
}

// While poses stream, the reader is busy with frames rather than waiting in a read.
using StreamingReleaseTest = harness::ProtocolScenario;

TEST_P(StreamingReleaseTest, EndsPromptlyAndStopsTheCallbacks) {
  AddDevice(harness::DeviceOptions(framing(), 500, 1000));
  const harness::Api& lib = LoadLibrary();
  lib.register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
  ASSERT_EQ(lib.initial(version(), 1), 0);
  ASSERT_EQ(lib.start(), 0);
  ASSERT_TRUE(poses().WaitFor(10));

  EXPECT_EQ(Release(lib), 0);

  // Once release() has returned the reader is gone: a later callback would land after this mark.
  const size_t delivered = poses().size();
  EXPECT_TRUE(log().Contains("Exit from release"));
  EXPECT_FALSE(poses().WaitFor(delivered + 1, std::chrono::milliseconds(500)));
}

INSTANTIATE_FOR_ALL_PROTOCOLS(StreamingReleaseTest);

}  // namespace
