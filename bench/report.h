// The figures of one run, as a table for people and one JSON line for tools.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Target {
  // kAtMostFloorPlus: the library's value at most the floor's plus the bound.
  enum class Kind { kNone, kRatioAtMost, kRatioAtLeast, kBelow, kZero, kAtMostFloorPlus };
  Kind kind = Kind::kNone;
  double bound = 0;
};

struct Figure {
  std::string key;    // the JSON name
  std::string label;  // the table's words, unit included
  std::optional<double> library;
  std::optional<double> floor;  // none where the floor has no such figure
  Target target;
  bool inTable = true;  // supporting figures go to the JSON line only
  // False where the two sides are not alike enough for a ratio to say
  // anything (a floor without back-off against the library's).
  bool compared = true;
  // The lowest and highest ratio of the run's rounds, where it has them.
  std::optional<std::pair<double, double>> roundRatios;
  // False when the run could not measure what the target is about (a note
  // says why): the verdict is then unknown.
  bool judged = true;

  std::optional<double> Ratio() const;
  // Unknown without the values the target needs.
  std::optional<bool> Met() const;
};

struct Report {
  std::string heading;
  std::vector<Figure> figures;
  std::vector<std::string> failures;  // what could not be measured
  std::vector<std::string> notes;     // why a verdict is unknown

  // The table, then the verdict: every target missed, or that all were met.
  void PrintTable(std::ostream& out) const;
  void PrintJson(std::ostream& out) const;
  // The figures whose target was missed.
  std::vector<const Figure*> Missed() const;
  // 1 when something could not be measured, else 3 when a target was missed (and they are
  // judged), else 0.
  int ExitStatus(bool judgeTargets) const;
};

}  // namespace bench
