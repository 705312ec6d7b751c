// The POSIX seam's threads and system services, held to the Windows
// semantics the core is written against.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harness/wait.h"
#include "platform/platform.h"
#include "platform/posix/test_hooks.h"
#include "platform/posix/wide_text.h"

namespace {

constexpr platform::AppendResult kWritten = platform::AppendResult::kWritten;

// A thread body that runs until the test lets it end.
struct Gate {
  // Guards open and finished. Both changes are signalled through the one condition variable, so
  // each waiter checks its own flag in a predicate.
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  bool finished = false;

  // The thread body handed to StartThread. It keeps using the gate through a bare pointer, so the
  // gate must outlive the thread, even one whose handle is closed.
  static uint32_t Run(void* argument) {
    auto* gate = static_cast<Gate*>(argument);
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->changed.wait(lock, [gate] { return gate->open; });
    gate->finished = true;
    // Notified while the lock is still held: a waiter needs that lock to see finished, so it
    // cannot return and destroy the gate before this call is over.
    gate->changed.notify_all();
    return 0;
  }

  // May be called before the thread starts: the predicate in Run then finds open already set and
  // does not block.
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }

  // Shows the end of a thread that has no handle left to wait on. It gives false when the time
  // runs out, so a lost thread fails the test instead of hanging it.
  bool WaitFinished() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, harness::kGenerousWait, [this] { return finished; });
  }
};

TEST(ThreadTest, WaitReportsWhetherTheThreadHasEnded) {
  Gate gate;
  platform::ThreadHandle thread = platform::StartThread(&Gate::Run, &gate);
  ASSERT_NE(thread, nullptr);
  EXPECT_FALSE(platform::WaitThread(thread, 20)) << "the thread cannot end before its gate opens";
  gate.Open();
  EXPECT_TRUE(platform::WaitThread(thread, platform::kInfinite));
  // Read without the mutex, which is sound only because the wait above has reported the thread's
  // end.
  EXPECT_TRUE(gate.finished);
  // Waiting does not use the handle up, unlike pthread_join, which may be called once per thread.
  // Only CloseThread ends its use.
  EXPECT_TRUE(platform::WaitThread(thread, 0)) << "an ended thread stays ended";
  platform::CloseThread(thread);
}

TEST(ThreadTest, ClosedHandleLetsTheThreadRunOn) {
  Gate gate;
  platform::ThreadHandle thread = platform::StartThread(&Gate::Run, &gate);
  ASSERT_NE(thread, nullptr);
  // The gate is still shut, so the thread is certainly unfinished when its handle goes.
  platform::CloseThread(thread);
  gate.Open();
  EXPECT_TRUE(gate.WaitFinished());
}

TEST(ThreadTest, InjectedStartFailureHitsOneStartOnly) {
  Gate gate;
  // Opened in advance, so the thread that does start runs straight through.
  gate.Open();
  platform::test::FailNextThreadStart();
  EXPECT_EQ(platform::StartThread(&Gate::Run, &gate), nullptr);
  platform::ThreadHandle thread = platform::StartThread(&Gate::Run, &gate);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(platform::WaitThread(thread, platform::kInfinite));
  platform::CloseThread(thread);
}

TEST(ClockTest, CounterAdvancesInNanosecondsAcrossASleep) {
  ASSERT_EQ(platform::PerformanceFrequency(), 1000000000);
  const int64_t before = platform::PerformanceCounter();
  platform::SleepMs(20);
  // At 1,000,000,000 counts a second, 20 ms is 20,000,000 counts. Only the lower bound is checked,
  // because a sleep may overrun on a busy machine.
  EXPECT_GE(platform::PerformanceCounter() - before, 20 * 1000000);
}

TEST(ClockTest, LocalTimeCountsMonthsFromOne) {
  // Read the C library's clock on both sides, so that a month turning in
  // between is seen and skipped.
  auto month = [] {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // tm_mon counts from 0, so January's 0 becomes 1, as LocalTime has it.
    return local.tm_mon + 1;
  };
  const int before = month();
  const platform::LocalTime now = platform::GetLocalTime();
  if (month() != before) GTEST_SKIP() << "the month turned during the test";
  EXPECT_EQ(now.month, before);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LT(now.millisecond, 1000);
}

TEST(WideToIntTest, ReadsLikeWtoi) {
  struct Case {
    const wchar_t* text;
    int value;
  };
  // Leading white space and one sign are accepted, and reading stops at the first character that
  // is not a digit. A sign must touch its digits, so "- 5" gives 0. Values out of range stop at
  // INT_MAX or INT_MIN instead of wrapping.
  const Case cases[] = {
      {L"42", 42},
      {L"  -17x", -17},
      {L"+8", 8},
      {L"\t\n 5", 5},
      {L"abc", 0},
      {L"", 0},
      {L"- 5", 0},
      {L"2147483647", INT_MAX},
      {L"99999999999", INT_MAX},
      {L"-2147483648", INT_MIN},
      {L"-99999999999", INT_MIN},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    EXPECT_EQ(platform::WideToInt(cases[i].text), cases[i].value);
  }
}

TEST(EnvironmentTest, ReturnsLengthOrRequiredSizeLikeWindows) {
  setenv("SDQ_SYSTEM_TEST_VALUE", "value", 1);
  setenv("SDQ_SYSTEM_TEST_EMPTY", "", 1);
  setenv("SDQ_SYSTEM_TEST_ACCENT", "caf\xC3\xA9", 1);
  // Removes a value the process might have inherited, so that the unset case is really unset.
  unsetenv("SDQ_SYSTEM_TEST_UNSET");
  struct Case {
    const wchar_t* name;
    uint32_t capacity;
    // The length without the terminator when the text fits, else the size needed with it. "value"
    // gives 5 at capacity 6, but 6 at capacity 5. Lengths count wide characters, not bytes: the
    // accented value is 5 bytes long and gives 4.
    uint32_t result;
    const wchar_t* stored;  // nullptr: nothing to compare
  };
  const Case cases[] = {
      {L"SDQ_SYSTEM_TEST_VALUE", 16, 5, L"value"},       // fits
      {L"SDQ_SYSTEM_TEST_VALUE", 6, 5, L"value"},        // fits exactly
      {L"SDQ_SYSTEM_TEST_VALUE", 5, 6, nullptr},         // no room for the terminator
      {L"SDQ_SYSTEM_TEST_VALUE", 0, 6, nullptr},         // a size query
      {L"SDQ_SYSTEM_TEST_EMPTY", 16, 0, L""},            // empty reads as unset
      {L"SDQ_SYSTEM_TEST_UNSET", 16, 0, nullptr},        // unset
      {L"SDQ_SYSTEM_TEST_ACCENT", 16, 4, L"caf\u00E9"},  // widened from UTF-8
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    const Case& c = cases[i];
    // Fresh for each case, so no text is left from the one before. No capacity in the table may
    // exceed its 16 elements.
    wchar_t buffer[16] = {};
    EXPECT_EQ(platform::GetEnvironmentVariable(c.name, buffer, c.capacity), c.result);
    if (c.stored != nullptr) {
      EXPECT_EQ(std::wstring(buffer), c.stored);
    }
  }
}

TEST(ExecutablePathTest, NamesTheRunningImageWhenItFits) {
  const std::string image = std::filesystem::read_symlink("/proc/self/exe").string();
  wchar_t path[4096];
  ASSERT_TRUE(platform::ExecutablePath(path, 4096));
  // Widens byte by byte, which agrees with a decoded path as long as the path is ASCII.
  EXPECT_EQ(std::wstring(path), std::wstring(image.begin(), image.end()));
  // The capacity equals the length of the path, exactly one element short.
  EXPECT_FALSE(platform::ExecutablePath(path, static_cast<uint32_t>(image.size())))
      << "no room for the terminator";
}

TEST(FileTest, AppendsAndDeletesUnderAWidePath) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/sdq-system-XXXXXX";
  const std::filesystem::path directory = mkdtemp(pattern);
  // The same name is spelled twice, in UTF-8 for the standard library and in wide characters for
  // the platform calls, so the check does not lean on the conversion under test.
  const std::filesystem::path file = directory / u8"journal-\u00E9.txt";
  const std::wstring widePath = directory.wstring() + L"/journal-\u00E9.txt";

  EXPECT_EQ(platform::AppendToFile(widePath.c_str(), "one\n", 4), kWritten);
  EXPECT_EQ(platform::AppendToFile(widePath.c_str(), "two\n", 4), kWritten);
  std::ostringstream content;
  content << std::ifstream(file).rdbuf();
  EXPECT_EQ(content.str(), "one\ntwo\n");

  platform::DeleteFile(widePath.c_str());
  EXPECT_FALSE(std::filesystem::exists(file));
  // The parent directory does not exist, so the open itself fails, which is reported apart from a
  // failed write.
  const std::wstring missing = directory.wstring() + L"/absent/log.txt";
  EXPECT_EQ(platform::AppendToFile(missing.c_str(), "x", 1), platform::AppendResult::kNotOpened);
  std::filesystem::remove_all(directory);
}

// The file size limit stops a write part-way, as a full disk does: what went out is cut off
// again, and the call says the bytes did not land.
TEST(FileTest, ALineThatCannotLandWholeLeavesNothingOfItself) {
  char pattern[] = "/tmp/sdq-system-XXXXXX";
  const std::filesystem::path directory = mkdtemp(pattern);
  const std::filesystem::path file = directory / "log.txt";
  const std::wstring widePath = platform::Widen(file.c_str());
  ASSERT_EQ(platform::AppendToFile(widePath.c_str(), "first line\n", 11), kWritten);

  struct sigaction ignore {};
  struct sigaction previous {};
  // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with an
  // error the call can report.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  // The first line takes 11 of the 16 bytes, so "secon" can go out before the write stops. Only
  // the soft limit is lowered, which lets an unprivileged process raise it again.
  limited.rlim_cur = 16;  // room for 5 bytes of the next line
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const platform::AppendResult torn = platform::AppendToFile(widePath.c_str(), "second line\n", 12);
  const platform::AppendResult refused = platform::AppendToFile(widePath.c_str(), "third\n", 6);
  // The limit and the signal action hold for the whole process, so both are put back before
  // anything is checked; the results wait in variables until then.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_EQ(torn, platform::AppendResult::kNotWritten);
  EXPECT_EQ(refused, platform::AppendResult::kNotWritten) << "no room at all";
  std::ostringstream content;
  content << std::ifstream(file).rdbuf();
  EXPECT_EQ(content.str(), "first line\n");
  // The file accepts lines again after the failures. It grows to 18 bytes here, which needs the
  // old limit back.
  EXPECT_EQ(platform::AppendToFile(widePath.c_str(), "fourth\n", 7), kWritten);
  std::filesystem::remove_all(directory);
}

TEST(FileTest, AWriteToAFullDeviceIsNotWritten) {
  // /dev/full opens normally and fails each write for lack of space, so the result must be
  // kNotWritten and not kNotOpened.
  EXPECT_EQ(platform::AppendToFile(L"/dev/full", "line\n", 5), platform::AppendResult::kNotWritten);
}

// A file name on Linux is bytes. Whatever they are, they come back from the wide form the core
// holds as they were; valid UTF-8 becomes the characters it spells.
TEST(WideTextTest, EveryByteStringSurvivesTheRoundTripThroughWideCharacters) {
  const std::vector<std::string> names = {
      "plain",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",  // two-, three- and four-byte characters
      "caf\xE9",                                    // Latin-1, not UTF-8
      "\x80\xBF\xFE\xFF",                           // bytes that start nothing
      "\xC0\xAF and \xE0\x80\xAF",                  // overlong forms of '/'
      "\xED\xA0\x80",                               // a surrogate spelled out
      "\xF4\x90\x80\x80",                           // above U+10FFFF
      "cut \xE2\x82",                               // a character cut off at the end
      "\xED\xB2\x80",  // the spelling of U+DC80, which stands for an escaped byte
  };
  for (const std::string& name : names) {
    EXPECT_EQ(platform::Narrow(platform::Widen(name.c_str()).c_str()), name) << name;
  }
  std::string everyByte;
  // Starts at 1 because a zero byte would end the C string. In rising order no lead byte is
  // followed by a continuation byte, so everything from 0x80 up is invalid UTF-8 and has to
  // survive byte by byte.
  for (int byte = 1; byte < 256; ++byte) everyByte += static_cast<char>(byte);
  EXPECT_EQ(platform::Narrow(platform::Widen(everyByte.c_str()).c_str()), everyByte);
  // A round trip alone would also pass if no character were ever decoded; this pins the wide form
  // itself.
  EXPECT_EQ(platform::Widen("caf\xC3\xA9"), L"caf\u00E9");
}

TEST(WideTextTest, NarrowTextIsUtf8WhateverTheLocale) {
  char text[64];
  platform::NarrowText(L"d\u00E9vice-\u20AC", text, sizeof text);
  EXPECT_STREQ(text, "d\xC3\xA9vice-\xE2\x82\xAC");
  platform::NarrowText(platform::Widen("dev\xE9\xFF").c_str(), text, sizeof text);
  EXPECT_STREQ(text, "dev\xE9\xFF") << "the bytes of a name that is not UTF-8, as they were";
  // The text needs 6 bytes, two for each character. A buffer of 4 holds 3 and the terminator, so
  // the cut falls inside the second character.
  platform::NarrowText(L"\u00E9\u00E9\u00E9", text, 4);
  EXPECT_EQ(std::string(text).size(), 3u) << "cut to the buffer";
}

TEST(FileTest, ReachesADirectoryNotInUtf8ByteForByteAndDeletesNoDirectory) {
  char pattern[] = "/tmp/sdq-system-XXXXXX";
  const std::string directory = mkdtemp(pattern);
  // A lone 0xE9 at the end of the name is not valid UTF-8, so the path reaches the right directory
  // only if that byte is carried through unchanged.
  const std::string odd = directory + "/caf\xE9";
  std::filesystem::create_directories(odd);
  const std::wstring file = platform::Widen((odd + "/log.txt").c_str());

  EXPECT_EQ(platform::AppendToFile(file.c_str(), "one\n", 4), kWritten);
  EXPECT_TRUE(std::filesystem::exists(odd + "/log.txt"));
  platform::DeleteFile(file.c_str());
  EXPECT_FALSE(std::filesystem::exists(odd + "/log.txt"));

  // The directory is left empty on purpose: a general remove call would delete an empty one, while
  // a full one would survive by itself and prove nothing.
  const std::string emptyDirectory = directory + "/log_SensorData.txt";
  std::filesystem::create_directories(emptyDirectory);
  platform::DeleteFile(platform::Widen(emptyDirectory.c_str()).c_str());
  EXPECT_TRUE(std::filesystem::is_directory(emptyDirectory)) << "only files are deleted";
  std::filesystem::remove_all(directory);
}

}  // namespace
