/*
 * Judges each figure against its target and prints the outcome as a table and as one line of JSON.
 * Ratio feeds Met, and Met feeds Missed, the exit status and both outputs, so they agree on what
 * was missed. A verdict has three states: met, missed and unknown, the last when a needed value is
 * absent or the run could not judge. Unknown figures count neither as met nor as missed.
 */
#include "report.h"

#include <cmath>
#include <cstdio>

namespace bench {
namespace {

std::string Number(std::optional<double> value) {
  if (!value) return "n/a";
  char text[32];
  const double magnitude = std::fabs(*value);
  const char* format = magnitude >= 1000 ? "%.0f" : magnitude >= 10 ? "%.1f" : "%.3g";
  std::snprintf(text, sizeof text, format, *value);
  return text;
}

// Two decimals, or three where two would show a ratio that misses its bound as the bound.
std::string RatioText(std::optional<double> ratio, const Target& target = {}) {
  if (!ratio) return "";
  char text[32];
  char bound[32];
  std::snprintf(text, sizeof text, "%.2fx", *ratio);
  std::snprintf(bound, sizeof bound, "%.2fx", target.bound);
  const bool ofRatio =
      target.kind == Target::Kind::kRatioAtMost || target.kind == Target::Kind::kRatioAtLeast;
  // With a bound of 0.8, a ratio of 0.797 would print as 0.80x and look met, so it becomes 0.797x.
  // A ratio equal to the bound keeps two decimals.
  if (ofRatio && *ratio != target.bound && std::string(text) == bound) {
    std::snprintf(text, sizeof text, "%.3fx", *ratio);
  }
  return text;
}

std::string TargetText(const Target& target) {
  char text[32];
  switch (target.kind) {
    case Target::Kind::kNone:
      return "";
    case Target::Kind::kRatioAtMost:
      std::snprintf(text, sizeof text, "<= %.2fx", target.bound);
      return text;
    case Target::Kind::kRatioAtLeast:
      std::snprintf(text, sizeof text, ">= %.2fx", target.bound);
      return text;
    case Target::Kind::kBelow:
      std::snprintf(text, sizeof text, "< %g", target.bound);
      return text;
    case Target::Kind::kZero:
      return "0";
    case Target::Kind::kAtMostFloorPlus:
      std::snprintf(text, sizeof text, "<= floor+%.2f", target.bound);
      return text;
  }
  return "";
}

// Blank means there is no target, "?" that there is one without a verdict.
std::string MetText(const Figure& figure) {
  if (figure.target.kind == Target::Kind::kNone) return "";
  const std::optional<bool> met = figure.Met();
  return !met ? "?" : *met ? "yes" : "NO";
}

// Text wider than its column is kept whole and pushes the rest of the row to the right.
std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string JsonNumber(std::optional<double> value) {
  // JSON has no notation for NaN or infinity, so they become null like a missing value.
  if (!value || !std::isfinite(*value)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", *value);
  return text;
}

std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string SpreadText(const std::optional<std::pair<double, double>>& spread) {
  if (!spread) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f-%.2fx", spread->first, spread->second);
  return text;
}

}  // namespace

// A floor of zero gives no ratio rather than a division by zero. Ratio targets then have no
// verdict, while the other kinds can still be judged.
std::optional<double> Figure::Ratio() const {
  if (!compared || !library || !floor || *floor == 0) return std::nullopt;
  return *library / *floor;
}

std::optional<bool> Figure::Met() const {
  if (!judged) return std::nullopt;
  switch (target.kind) {
    case Target::Kind::kNone:
      return std::nullopt;
    case Target::Kind::kRatioAtMost:
      if (const auto ratio = Ratio()) return *ratio <= target.bound;
      return std::nullopt;
    case Target::Kind::kRatioAtLeast:
      if (const auto ratio = Ratio()) return *ratio >= target.bound;
      return std::nullopt;
    case Target::Kind::kBelow:
      if (library) return *library < target.bound;
      return std::nullopt;
    case Target::Kind::kZero:
      // An exact comparison: even a tiny remainder misses this target.
      if (library) return *library == 0;
      return std::nullopt;
    case Target::Kind::kAtMostFloorPlus:
      // Compares the values directly, so it works with a floor of zero too: with floor 2 and bound
      // 0.25, 2.25 is met and 3 is missed.
      if (library && floor) return *library <= *floor + target.bound;
      return std::nullopt;
  }
  return std::nullopt;
}

// The pointers lead into figures and hold only until that vector changes.
std::vector<const Figure*> Report::Missed() const {
  std::vector<const Figure*> missed;
  for (const Figure& figure : figures) {
    // Comparing with an optional false leaves out unknown verdicts, which an empty optional would
    // not equal.
    if (figure.Met() == std::optional<bool>(false)) missed.push_back(&figure);
  }
  return missed;
}

int Report::ExitStatus(bool judgeTargets) const {
  // Failures come first: a run that could not measure something returns 1 even if targets were
  // missed or are not judged.
  if (!failures.empty()) return 1;
  return judgeTargets && !Missed().empty() ? 3 : 0;
}

void Report::PrintTable(std::ostream& out) const {
  // One width per heading below; row indexes this array by cell, so a new column needs an entry
  // here.
  const size_t widths[] = {48, 10, 10, 7, 11, 13, 4};
  const auto row = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) line += Padded(cells[i], widths[i]) + "  ";
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
  };
  out << heading << "\n\n";
  row({"figure", "library", "floor", "ratio", "rounds", "target", "met"});
  std::vector<std::string> rule;
  for (size_t width : widths) rule.emplace_back(width, '-');
  row(rule);
  for (const Figure& figure : figures) {
    if (!figure.inTable) continue;
    row({figure.label, Number(figure.library), figure.floor ? Number(figure.floor) : "-",
         RatioText(figure.Ratio(), figure.target), SpreadText(figure.roundRatios),
         TargetText(figure.target), MetText(figure)});
  }
  for (const std::string& note : notes) out << "note: " << note << "\n";
  for (const std::string& failure : failures) out << "could not measure: " << failure << "\n";
  size_t judged = 0;
  // Counts figures left out of the table as well, since their targets are judged too. With one
  // met, one missed and one unknown the verdict reads 1 of 2. Missed figures are among those
  // counted, so the subtraction cannot go below zero.
  for (const Figure& figure : figures) judged += figure.Met().has_value() ? 1 : 0;
  const std::vector<const Figure*> missed = Missed();
  out << "\nverdict: " << judged - missed.size() << " of " << judged << " targets met";
  out << (missed.empty() ? "\n" : "; missed:\n");
  for (const Figure* figure : missed) {
    // A figure kept out of the table may have no label, so its key stands in. Leading spaces,
    // which would indent it in the table, are dropped.
    std::string label = figure->label.empty() ? figure->key : figure->label;
    while (!label.empty() && label.front() == ' ') label.erase(label.begin());
    const std::optional<double> ratio = figure->Ratio();
    out << "  NO  " << label << ": " << Number(figure->library);
    if (figure->floor) out << " against the floor's " << Number(figure->floor);
    if (ratio) out << " (" << RatioText(ratio, figure->target) << ")";
    out << ", target " << TargetText(figure->target) << "\n";
  }
}

void Report::PrintJson(std::ostream& out) const {
  out << "{";
  for (const Figure& figure : figures) {
    out << JsonString(figure.key) << ":{\"library\":" << JsonNumber(figure.library)
        << ",\"floor\":" << JsonNumber(figure.floor) << ",\"ratio\":" << JsonNumber(figure.Ratio());
    if (figure.roundRatios) {
      out << ",\"round_ratios\":[" << JsonNumber(figure.roundRatios->first) << ","
          << JsonNumber(figure.roundRatios->second) << "]";
    }
    if (figure.target.kind != Target::Kind::kNone) {
      const std::optional<bool> met = figure.Met();
      out << ",\"target\":" << JsonString(TargetText(figure.target)) << ",\"met\":"
          << (!met   ? "null"
              : *met ? "true"
                     : "false");
    }
    // The trailing comma is valid because the "missed" list follows, even when it is empty.
    out << "},";
  }
  const auto list = [&out](const char* key, const std::vector<std::string>& texts) {
    out << JsonString(key) << ":[";
    for (size_t i = 0; i < texts.size(); ++i) out << (i > 0 ? "," : "") << JsonString(texts[i]);
    out << "]";
  };
  // Keys rather than labels, so that tools can look up the figure's own entry in the same object.
  std::vector<std::string> missed;
  for (const Figure* figure : Missed()) missed.push_back(figure->key);
  list("missed", missed);
  out << ",";
  list("notes", notes);
  out << ",";
  list("could_not_measure", failures);
  out << "}\n";
}

}  // namespace bench
