// sdq's verdicts from what the library logged: a device that hangs is told from one that is
// gone, and neither is taken for a wrong protocol version.
#include "tools/cli/diagnosis.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// A device path that exists for as long as the fixture does, and one that does not.
class DiagnosisTest : public ::testing::Test {
 protected:
  // mkdtemp writes the name it chose over the X's, so the pattern must be a writable array. If it
  // fails, the assertion ends SetUp and the test body does not run.
  void SetUp() override {
    char pattern[] = "/tmp/sdq-diagnosis-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    listed_ = directory_ + "/device0";
    // The temporary stream closes at the end of the statement, so the file exists, one byte long,
    // before a test names it.
    std::ofstream(listed_).put('x');
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the file goes first.
    std::remove(listed_.c_str());
    rmdir(directory_.c_str());
  }

  // The log of an opening that succeeds even when the pipes' policies fail: the two failure lines
  // come between the path and the closing line, and nothing else differs.
  Log Opening(const std::string& path, bool policiesFailed) const {
    Log log{"Enter initial", "[WinUSB] Got device path of USB bulk device: emulator:" + path};
    if (policiesFailed) {
      log.emplace_back("failed to set PIPE_TRANSFER_TIMEOUT for control endpoint 00");
      log.emplace_back("failed to disable SHORT_PACKET_TERMINATE for endpoint 03");
    }
    log.emplace_back("Initial successfully");
    return log;
  }

  std::string directory_;
  std::string listed_;
};

struct CommandCase {
  const char* name;
  bool listed;          // the device is still where the opening found it
  bool policiesFailed;  // the opening could not set the pipes' policies
  Log log;              // what the command logged
  int protocol;
  int exitCode;
  bool everyProtocol;  // no other protocol version would change it
};

TEST_F(DiagnosisTest, ACommandFailureIsToldByItsCause) {
  // Three rows share this line and differ in the rest: failed policies give kExitNotAnswering, a
  // protocol version given gives kExitNoReply, and kProtocolAuto gives kExitNotAnswering.
  const Log unanswered{"Receive command response (18) failed"};
  // The error code alone does not decide. With the path still listed, 1167 means
  // kExitDisconnected, but kExitNotAnswering if the policies had failed; with the path gone as
  // well it is kExitDisconnected again. 1460 is kExitNotAnswering while the path is listed and
  // kExitDisconnected once it is not.
  const CommandCase cases[] = {
      {"write timed out: hung",
       true,
       false,
       {"WinUSBBulkWrite failed (1460)"},
       SDQ_PROTOCOL_1_2,
       kExitNotAnswering,
       true},
      {"write timed out, device left: gone",
       false,
       false,
       {"WinUSBBulkWrite failed (1460)"},
       SDQ_PROTOCOL_1_2,
       kExitDisconnected,
       true},
      {"write found no device: gone",
       true,
       false,
       {"WinUSBBulkWrite failed (1167)"},
       SDQ_PROTOCOL_1_2,
       kExitDisconnected,
       true},
      {"read found no device: gone",
       true,
       false,
       {"WinUSBBulkRead failed (1167)"},
       SDQ_PROTOCOL_1_2,
       kExitDisconnected,
       true},
      {"policies failed, then 1167: hung",
       true,
       true,
       {"WinUSBBulkWrite failed (1167)"},
       SDQ_PROTOCOL_1_2,
       kExitNotAnswering,
       true},
      {"policies failed, then 1167, device left: gone",
       false,
       true,
       {"WinUSBBulkWrite failed (1167)"},
       SDQ_PROTOCOL_1_2,
       kExitDisconnected,
       true},
      {"policies failed, then no answer: hung, not the protocol", true, true, unanswered,
       SDQ_PROTOCOL_1_0, kExitNotAnswering, true},
      {"no answer in the version given: the protocol", true, false, unanswered, SDQ_PROTOCOL_1_0,
       kExitNoReply, false},
      {"no answer once probed: stopped answering", true, false, unanswered, kProtocolAuto,
       kExitNotAnswering, false},
      {"a wrong answer: failed",
       true,
       false,
       {"Received command 185 for command 18 Received Length 4"},
       SDQ_PROTOCOL_1_0,
       kExitFailure,
       false},
  };
  for (const CommandCase& row : cases) {
    GlobalOptions global;
    global.protocol = row.protocol;
    CommandAttempt attempt;
    attempt.what = "the VR mode query";
    attempt.first = true;
    attempt.log = row.log;
    // Nothing creates "gone" in the fixture's directory, so a row with listed false names a device
    // that was logged at the opening and has left since.
    attempt.openingLog = Opening(row.listed ? listed_ : directory_ + "/gone", row.policiesFailed);
    EXPECT_EQ(DiagnoseCommand(global, attempt).exitCode, row.exitCode) << row.name;
    // This call gets no options, so the row's protocol cannot sway it: the unanswered rows get
    // true with failed policies and false without, whichever protocol they name.
    EXPECT_EQ(FailedInEveryProtocol(attempt), row.everyProtocol) << row.name;
  }
}

struct OpeningCase {
  const char* name;
  std::string path;  // as logged, with the backend's prefix on Linux
  std::string error;
  int exitCode;
};

TEST_F(DiagnosisTest, AnOpeningFailureIsToldByItsBackendAndCode) {
  // Prefix and code count together: error 5 from the open is kExitBusy behind "emulator:" but
  // kExitNoPermission behind "libusb:", while behind "emulator:" error 2 is kExitStaleEndpoint and
  // 121 is kExitNotAnswering.
  const OpeningCase cases[] = {
      {"emulator held by another host", "emulator:" + listed_,
       "[WinUSB] Failed to open device, last error 5", kExitBusy},
      {"a USB node not the user's", "libusb:/dev/bus/usb/001/004",
       "[WinUSB] Failed to open device, last error 5", kExitNoPermission},
      // Windows names no backend: another host has the device open.
      {"a Windows path held by another host", R"(\\?\usb#vid_1209&pid_5df0#{951ebe09})",
       "[WinUSB] Failed to invoke WinUsb_Initialize, last error 5", kExitBusy},
      {"interface claimed", "libusb:/dev/bus/usb/001/004",
       "[WinUSB] Failed to invoke WinUsb_Initialize, last error 170", kExitBusy},
      {"a stale socket", "emulator:" + listed_, "[WinUSB] Failed to open device, last error 2",
       kExitStaleEndpoint},
      {"no answer to the opening", "emulator:" + listed_,
       "[WinUSB] Failed to open device, last error 121", kExitNotAnswering},
  };
  for (const OpeningCase& row : cases) {
    // The log stops at the error, without the closing line that Opening() writes for a success.
    const Log log{"Enter initial", "[WinUSB] Got device path of USB bulk device: " + row.path,
                  row.error};
    EXPECT_EQ(DiagnoseOpening(GlobalOptions{}, log).exitCode, row.exitCode) << row.name;
  }
}

}  // namespace
