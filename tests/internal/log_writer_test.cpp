// The log writer as the library's own code calls it: levels outside 0 to 2 are written with the
// letter I, and lines from threads that log at the same moment all arrive, whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "diagnostics/logging.h"
#include "harness/log_file.h"
#include "harness/scenario.h"

namespace {

using harness::Error;
using harness::Info;
using harness::Warning;
using testing::ElementsAre;

using LogWriterTest = harness::Scenario;

TEST_F(LogWriterTest, EveryLevelOutsideZeroToTwoIsWrittenAsInformation) {
  g_logging.Log(0, "zero");
  g_logging.Log(1, "one");
  g_logging.Log(2, "two");
  g_logging.Log(3, "three");
  g_logging.Log(7, "seven");
  // Covers the range from below as well; 3 and 7 lie above it.
  g_logging.Log(-1, "minus one");

  EXPECT_THAT(log().Entries(), ElementsAre(Info("zero"), Warning("one"), Error("two"),
                                           Info("three"), Info("seven"), Info("minus one")));
}

TEST_F(LogWriterTest, TwoThreadsLoggingAtOnceWriteEveryLineWhole) {
  constexpr int kLinesEach = 500;
  const auto logLines = [](char thread) {
    for (int line = 0; line < kLinesEach; ++line) {
      g_logging.Log(LOG_INFO, "thread %c line %d of a message long enough to be written in parts",
                    thread, line);
    }
  };
  std::thread a(logLines, 'a');
  std::thread b(logLines, 'b');
  // Both threads must be done before the log is read, or the count below could miss lines.
  a.join();
  b.join();

  // The line number expected next from a and from b: the threads may interleave freely, but each
  // one's lines must arrive in order.
  std::vector<int> next(2, 0);
  const std::vector<harness::LogEntry> entries = log().Entries();
  ASSERT_EQ(entries.size(), 2u * kLinesEach) << "every line is one entry";
  for (const harness::LogEntry& entry : entries) {
    // The letter follows the seven characters of "thread "; a shorter message yields a question
    // mark and fails the next check.
    const char thread = entry.message.size() > 7 ? entry.message[7] : '?';
    // An assertion, as the letter becomes an index into the two counters below and any other would
    // fall outside them.
    ASSERT_TRUE(thread == 'a' || thread == 'b') << entry.message;
    int& expected = next[static_cast<size_t>(thread - 'a')];
    // Comparing the full text catches a line that was cut or mixed with the other thread's.
    EXPECT_EQ(entry.message, std::string("thread ") + thread + " line " + std::to_string(expected) +
                                 " of a message long enough to be written in parts");
    ++expected;
  }
}

}  // namespace
