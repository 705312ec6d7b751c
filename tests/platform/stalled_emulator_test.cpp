// sdq-emulator stalled in the middle of a write, as a loaded machine stalls
// it: the write times out, and the frame is not taken once the emulator runs
// again. The emulator's record of the transfers it took tells.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/wait.h"
#include "platform/platform.h"

namespace {

// The pipe that both the timeout policy and the writes name; the two must agree, or the timeout
// would not govern the write.
constexpr uint8_t kOut = 0x03;
constexpr uint32_t kShortTimeoutMs = 150;
// For writes that must succeed, long enough that a slow machine does not turn them into timeouts.
constexpr uint32_t kLongTimeoutMs = 30000;

// A file that does not exist yet gives an empty list, so callers can poll a file before the
// emulator has created it.
std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// sdq-emulator in a process of its own, in a directory of its own.
class EmulatorProcess {
 public:
  // Starts the emulator and blocks until its first line of output, which becomes the path to open.
  explicit EmulatorProcess(const std::filesystem::path& directory) : directory_(directory) {
    const std::string devices = (directory / "devices").string();
    const std::string record = (directory / "record").string();
    const std::string output = (directory / "emulator.out").string();
    std::vector<std::string> arguments = {
        SDQ_EMULATOR_PATH, "--dir", devices,      "--record", record, "--pose-hz", "0",
        "--imu-hz",        "0",     "--duration", "600"};
    // posix_spawn takes writable, null-terminated char pointers. These point into the strings of
    // `arguments`, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to a file so that the wait below can poll it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A process group of its own: stopped, it must not be hung up when the
    // test's group is orphaned (the shell that started the run ended).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Without this flag the group set on the next line is ignored; group 0 there means a new group
    // numbered after the child's own pid.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    EXPECT_EQ(posix_spawn(&pid_, SDQ_EMULATOR_PATH, &actions, &attributes, argv.data(), environ),
              0);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_TRUE(harness::WaitUntil([&] { return !Lines(output).empty(); }))
        << "the emulator did not say where it serves";
    const std::vector<std::string> lines = Lines(output);
    // With no output the path stays empty, which the test asserts against before opening anything.
    if (!lines.empty()) path_ = lines.front();
  }
  ~EmulatorProcess() {
    // A stopped process acts on SIGTERM only once continued, so SIGCONT goes first; otherwise a
    // test that ends while stalled would hang in waitpid.
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  const std::string& path() const { return path_; }
  // Returns once the emulator has stopped.
  void Stall() {
    kill(pid_, SIGSTOP);
    int status = 0;
    // WUNTRACED makes waitpid return for a stopped child too; without it the call would wait for
    // the child to exit.
    waitpid(pid_, &status, WUNTRACED);
  }
  void Resume() { kill(pid_, SIGCONT); }
  // Reads the file anew on each call, so polling it sees transfers as they are added.
  std::vector<std::string> Record() const { return Lines(directory_ / "record"); }

 private:
  std::filesystem::path directory_;
  pid_t pid_ = -1;
  std::string path_;
};

TEST(StalledEmulatorTest, WriteTimesOutAndItsFrameIsNeverTaken) {
  // mkdtemp replaces the X's in place, so this has to be a writable array.
  char pattern[] = "/tmp/sdq-stalled-XXXXXX";
  const std::filesystem::path directory = mkdtemp(pattern);
  {
    // The inner scope ends the emulator before the directory it writes to is removed.
    EmulatorProcess emulator(directory);
    ASSERT_FALSE(emulator.path().empty());
    // Widens char by char, which is enough for an ASCII path.
    const std::wstring path(emulator.path().begin(), emulator.path().end());
    uint32_t error = 0;
    platform::DeviceHandle device = platform::OpenDevice(path.c_str(), &error);
    ASSERT_NE(device, nullptr) << error;
    platform::UsbHandle usb = platform::InitializeUsb(device, &error);
    ASSERT_NE(usb, nullptr) << error;
    const auto setTimeout = [&](uint32_t milliseconds) {
      EXPECT_TRUE(platform::SetPipePolicy(usb, kOut, platform::kPipeTransferTimeout,
                                          sizeof milliseconds, &milliseconds));
    };
    // Sends a single marker byte and returns the error code, 0 for success. The marker shows up in
    // the record, 0xA1 as "transfer a1".
    const auto write = [&](uint8_t marker) {
      uint32_t transferred = 0;
      return platform::WritePipe(usb, kOut, &marker, 1, &transferred);
    };

    setTimeout(kLongTimeoutMs);
    EXPECT_EQ(write(0xA1), 0u);
    // Waiting for the first transfer to be recorded keeps the stall from catching it half handled.
    EXPECT_TRUE(harness::WaitUntil([&] { return emulator.Record().size() == 1; }));

    setTimeout(kShortTimeoutMs);
    emulator.Stall();
    EXPECT_EQ(write(0xB2), platform::kErrorSemTimeout);
    emulator.Resume();

    setTimeout(kLongTimeoutMs);
    // This write flushes out a leftover frame: had b2 stayed pending, it would be recorded too,
    // and the exact comparison below would fail.
    EXPECT_EQ(write(0xC3), 0u);
    // At least 2 rather than exactly 2, so a record that jumps to three lines between polls still
    // ends the wait.
    EXPECT_TRUE(harness::WaitUntil([&] { return emulator.Record().size() >= 2; }));
    EXPECT_EQ(emulator.Record(), (std::vector<std::string>{"transfer a1", "transfer c3"}))
        << "the frame of the write that timed out was taken once the emulator ran again";

    // Released in the reverse order of opening, since the USB handle was made from the device
    // handle.
    platform::FreeUsb(usb);
    platform::CloseDevice(device);
  }
  std::filesystem::remove_all(directory);
}

}  // namespace
