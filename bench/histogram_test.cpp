/*
 * Checks the histogram's figures against value sets whose exact percentiles are known beforehand,
 * allowing the error one bucket can add. The cases cover exact small values, the log-linear range,
 * values beyond it, filled-in missed actions, separate rounds and the empty state.
 */
#include "histogram.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace bench {
namespace {

// Above the exact range a bucket of width 2^shift starts at 128 * 2^shift or higher, so its width
// is at most 1/128 of any value in it.
constexpr double kResolution = 1.0 / 128;

TEST(HistogramTest, PercentilesOfAUniformSpreadLieWithinTheResolution) {
  auto histogram = std::make_unique<Histogram>();
  for (uint64_t value = 1; value <= 100000; ++value) histogram->Record(value * 1000);
  struct Case {
    double percent;
    double expected;
  };
  // The values run from 1000 to 100000000 in steps of 1000, so the 50th percentile has rank 50000
  // and is exactly 50e6.
  for (const Case& c : {Case{50.0, 50e6}, Case{99.0, 99e6}, Case{99.9, 99.9e6}}) {
    const auto found = static_cast<double>(histogram->ValueAtPercentile(c.percent));
    EXPECT_GE(found, c.expected) << c.percent;
    EXPECT_LE(found, c.expected * (1 + kResolution)) << c.percent;
  }
  // The top bucket reaches past the largest value; the cap at max() makes this one exact.
  EXPECT_EQ(histogram->ValueAtPercentile(100.0), 100000000u);
  EXPECT_EQ(histogram->max(), 100000000u);
  EXPECT_EQ(histogram->count(), 100000u);
}

TEST(HistogramTest, SmallValuesAreExact) {
  auto histogram = std::make_unique<Histogram>();
  for (uint64_t value = 0; value < 200; ++value) histogram->Record(value);
  // Rank 100 of 200 values that start at 0 is 99; one percent is rank 2, hence 1.
  EXPECT_EQ(histogram->ValueAtPercentile(50.0), 99u);
  EXPECT_EQ(histogram->ValueAtPercentile(1.0), 1u);
}

// A value shares its bucket only with values less than 1/128 above it, so the
// figure reported for it is never below it and never more than that above.
TEST(HistogramTest, EveryValueIsReportedWithinTheResolution) {
  std::mt19937_64 random(7);
  // The largest sum, 2^40 + 1000002, stays below the 2^41 recorded beside it, so rank 1 of the two
  // is the value under test.
  std::uniform_int_distribution<uint64_t> exponent(0, 40);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t value = (uint64_t{1} << exponent(random)) + random() % 1000003;
    auto histogram = std::make_unique<Histogram>();
    histogram->Record(value);
    histogram->Record(uint64_t{1} << 41);  // keeps max() from capping the answer
    const auto found = histogram->ValueAtPercentile(50.0);
    ASSERT_GE(found, value);
    ASSERT_LE(static_cast<double>(found), static_cast<double>(value) * (1 + kResolution) + 1)
        << value;
  }
}

TEST(HistogramTest, AValueLongerThanTheExpectedIntervalStandsForTheMissedOnes) {
  auto histogram = std::make_unique<Histogram>();
  histogram->RecordWithExpectedInterval(10000, 1000);
  EXPECT_EQ(histogram->count(), 10u);  // 10000, 9000, ... 1000
  EXPECT_EQ(histogram->max(), 10000u);
  // Rank 5 of the ten recorded values is 5000.
  const auto median = static_cast<double>(histogram->ValueAtPercentile(50.0));
  EXPECT_GE(median, 5000);
  EXPECT_LE(median, 5000 * (1 + kResolution));
  struct Case {
    uint64_t value;
    uint64_t interval;
    uint64_t count;
  };
  // 2500 counts twice, as 2500 and 1500, since the remaining 500 is shorter than the interval; an
  // interval of 0 adds nothing.
  for (const Case& c :
       {Case{1000, 1000, 1}, Case{999, 1000, 1}, Case{2500, 1000, 2}, Case{5000, 0, 1}}) {
    histogram->Clear();
    histogram->RecordWithExpectedInterval(c.value, c.interval);
    EXPECT_EQ(histogram->count(), c.count) << c.value << " every " << c.interval;
  }
}

TEST(HistogramTest, ValuesBeyondTheRangeAreCountedAndKeepTheirMaximum) {
  auto histogram = std::make_unique<Histogram>();
  const uint64_t huge = uint64_t{1} << 50;
  // This lands in the last bucket, whose highest value is 2^41 - 1, while max() keeps the true
  // 2^50.
  histogram->Record(huge);
  EXPECT_EQ(histogram->count(), 1u);
  EXPECT_EQ(histogram->max(), huge);
  EXPECT_LE(histogram->ValueAtPercentile(50.0), huge);
}

TEST(HistogramTest, EachRoundHasItsOwnValuesAndTheWholeHasAll) {
  RoundedHistogram histogram(2);
  for (uint64_t value = 1; value <= 100; ++value) histogram.Record(0, value);
  for (uint64_t value = 1001; value <= 1100; ++value) histogram.Record(1, value);
  histogram.Record(2, 5000);  // past the last round: the whole only
  const Timed timed = histogram.Result();
  ASSERT_EQ(timed.rounds.size(), 2u);
  EXPECT_EQ(timed.rounds[0].count, 100u);
  EXPECT_EQ(timed.rounds[1].count, 100u);
  EXPECT_EQ(timed.whole.count, 201u);
  EXPECT_DOUBLE_EQ(timed.rounds[0].maxUs, 0.1);
  // The second round's median is its 50th value, 1050 ns, untouched by the first round's smaller
  // ones.
  EXPECT_GE(timed.rounds[1].p50Us, 1.05);
  EXPECT_LE(timed.rounds[1].p50Us, 1.05 * (1 + kResolution));
  EXPECT_DOUBLE_EQ(timed.whole.maxUs, 5.0);
}

TEST(HistogramTest, EmptyAfterClear) {
  auto histogram = std::make_unique<Histogram>();
  EXPECT_EQ(histogram->ValueAtPercentile(50.0), 0u);
  histogram->Record(12345);
  histogram->Clear();
  EXPECT_EQ(histogram->count(), 0u);
  EXPECT_EQ(histogram->max(), 0u);
  EXPECT_EQ(histogram->ValueAtPercentile(99.0), 0u);
}

}  // namespace
}  // namespace bench
