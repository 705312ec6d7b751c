/*
 * Reads a whole CSV file into memory and turns it, line by line, into pose samples. ReadPoseCsv
 * walks the text through string views and hands each line that is not blank to ParseLine, which
 * gives a pose or nothing; a bad line is noted but does not stop the reading. LoadPoseCsv builds
 * on it for callers that need only the poses, and treats an empty result like an unreadable file.
 */
#include "replay.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

namespace emulator {
namespace {

constexpr size_t kColumns = 8;
// Beyond this many seconds the time no longer fits the signed nanoseconds
// it is rounded through.
constexpr double kLatestTime = 9.0e9;

std::string_view Trimmed(std::string_view text) {
  // The file is read in binary mode, so a CR LF line still ends in '\r' here.
  const char* const kBlanks = " \t\r";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool ParseNumber(std::string_view text, double* value) {
  text = Trimmed(text);
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *value);
  // from_chars stops at the first character it cannot use, so "1.5x" is caught by stop != end. It
  // also accepts "inf" and "nan", which isfinite turns away.
  return error == std::errc() && stop == end && std::isfinite(*value);
}

std::optional<PoseSample> ParseLine(std::string_view line) {
  double values[kColumns];
  for (size_t column = 0; column < kColumns; ++column) {
    const size_t comma = line.find(',');
    const bool last = column + 1 == kColumns;
    // Each column but the last must be followed by a comma, and the last must not be: seven or
    // nine columns both fail.
    if ((comma == std::string_view::npos) != last) return std::nullopt;
    if (!ParseNumber(line.substr(0, comma), &values[column])) return std::nullopt;
    if (!last) line.remove_prefix(comma + 1);
  }
  if (values[0] < 0 || values[0] > kLatestTime) return std::nullopt;
  PoseSample pose;
  // Seconds become rounded nanoseconds: 1.5 gives 1500000000.
  pose.timestamp = static_cast<uint64_t>(std::llround(values[0] * 1e9));
  for (size_t i = 0; i < 3; ++i) pose.position[i] = static_cast<float>(values[1 + i]);
  for (size_t i = 0; i < 4; ++i) pose.orientation[i] = static_cast<float>(values[4 + i]);
  return pose;
}

}  // namespace

std::optional<PoseCsv> ReadPoseCsv(const std::string& path, std::error_code* error) {
  // stdio, unlike a stream, keeps the reason of a failed open or read.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
  if (!file) {
    *error = std::error_code(errno, std::generic_category());
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
    text.append(buffer, got);
  }
  // fread returns 0 both at the end and on an error; only ferror tells them apart.
  if (std::ferror(file.get())) {
    *error = std::error_code(errno, std::generic_category());
    return std::nullopt;
  }
  PoseCsv csv;
  std::string_view rest = text;
  // Blank lines are counted though skipped, so firstBadLine matches the line number an editor
  // shows.
  for (size_t number = 1; !rest.empty(); ++number) {
    const size_t newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    if (Trimmed(line).empty()) continue;
    if (auto pose = ParseLine(line)) {
      csv.poses.push_back(*pose);
    } else if (csv.firstBadLine == 0) {
      csv.firstBadLine = number;
    }
  }
  return csv;
}

std::optional<std::vector<PoseSample>> LoadPoseCsv(const std::string& path) {
  std::error_code error;
  std::optional<PoseCsv> csv = ReadPoseCsv(path, &error);
  if (!csv || csv->poses.empty()) return std::nullopt;
  return std::move(csv->poses);
}

}  // namespace emulator
