// The verdicts and the exit status that scripts/bench.sh passes on.
#include "report.h"

#include <gtest/gtest.h>

#include <sstream>

namespace bench {
namespace {

using Kind = Target::Kind;

// Leaves compared and judged at their default of true, so the values and the target alone decide
// the verdict.
Figure Judged(double library, double floor, Target target) {
  Figure figure;
  figure.key = "figure";
  figure.label = "a figure";
  figure.library = library;
  figure.floor = floor;
  figure.target = target;
  return figure;
}

TEST(VerdictTest, EachKindOfTargetHoldsUpToItsBoundAndNoFurther) {
  struct Case {
    double library = 0;
    double floor = 0;
    Target target;
    bool met = false;
  };
  // The kinds come in pairs, one case met and one missed. The kBelow and kZero cases have floors
  // that would change the result if Met looked at them: 0.99 is met beside a floor of 50. At the
  // bound itself kBelow misses, while the ratio and floor-plus kinds are met.
  for (const Case& c : {
           Case{1.6, 1.0, {Kind::kRatioAtMost, 1.6}, true},
           Case{1.61, 1.0, {Kind::kRatioAtMost, 1.6}, false},
           Case{0.8, 1.0, {Kind::kRatioAtLeast, 0.8}, true},
           Case{0.79, 1.0, {Kind::kRatioAtLeast, 0.8}, false},
           Case{2.25, 2.0, {Kind::kAtMostFloorPlus, 0.25}, true},
           Case{3.0, 2.0, {Kind::kAtMostFloorPlus, 0.25}, false},
           Case{0.99, 50.0, {Kind::kBelow, 1.0}, true},
           Case{1.0, 0.5, {Kind::kBelow, 1.0}, false},
           Case{0.0, 3.0, {Kind::kZero, 0}, true},
           Case{1.0, 0.0, {Kind::kZero, 0}, false},
       }) {
    EXPECT_EQ(Judged(c.library, c.floor, c.target).Met(), std::optional<bool>(c.met))
        << c.library << " against " << c.floor << ", bound " << c.target.bound;
  }
  Figure unmeasured = Judged(1.0, 1.0, {Kind::kRatioAtMost, 1.6});
  // Without a floor there is no ratio, so the verdict must be unknown rather than missed.
  unmeasured.floor.reset();
  EXPECT_FALSE(unmeasured.Met().has_value());
  // A ratio of 9 against a bound of 1.6 would be a clear miss if judged did not override it.
  Figure unjudged = Judged(9.0, 1.0, {Kind::kRatioAtMost, 1.6});
  unjudged.judged = false;
  EXPECT_FALSE(unjudged.Met().has_value());
}

TEST(VerdictTest, AMissedTargetFailsTheRunUnlessItIsASmokeRun) {
  Report report;
  report.figures.push_back(Judged(1.0, 1.0, {Kind::kRatioAtMost, 1.6}));
  EXPECT_EQ(report.ExitStatus(true), 0);
  // The limit is 2.0 + 0.25, so 3.0 misses.
  report.figures.push_back(Judged(3.0, 2.0, {Kind::kAtMostFloorPlus, 0.25}));
  ASSERT_EQ(report.Missed().size(), 1u);
  EXPECT_EQ(report.ExitStatus(true), 3);
  EXPECT_EQ(report.ExitStatus(false), 0);
  // A failure outranks the missed target, and turning off the judging does not hide it.
  report.failures.emplace_back("a phase: it could not");
  EXPECT_EQ(report.ExitStatus(true), 1);
  EXPECT_EQ(report.ExitStatus(false), 1);
}

TEST(VerdictTest, TheTableListsWhatWasMissedAndNeverShowsAMissAsItsBound) {
  Report report;
  // Two decimals would round this miss to 0.80x, its own bound.
  report.figures.push_back(Judged(0.797, 1.0, {Kind::kRatioAtLeast, 0.8}));
  report.figures.push_back(Judged(1.0, 1.0, {Kind::kRatioAtMost, 1.6}));
  std::ostringstream table;
  report.PrintTable(table);
  EXPECT_NE(table.str().find("0.797x"), std::string::npos) << table.str();
  EXPECT_NE(table.str().find("verdict: 1 of 2 targets met; missed:\n  NO  a figure: 0.797"),
            std::string::npos)
      << table.str();
  std::ostringstream json;
  report.PrintJson(json);
  EXPECT_NE(json.str().find("\"missed\":[\"figure\"]"), std::string::npos) << json.str();
}

}  // namespace
}  // namespace bench
