#include "replay.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <string_view>

namespace emulator {
namespace {

constexpr size_t kColumns = 8;
// Beyond this many seconds the time no longer fits the signed nanoseconds
// it is rounded through.
constexpr double kLatestTime = 9.0e9;

std::string_view Trimmed(std::string_view text) {
  const char* const kBlanks = " \t\r";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool ParseNumber(std::string_view text, double* value) {
  text = Trimmed(text);
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && stop == end && std::isfinite(*value);
}

std::optional<PoseSample> ParseLine(std::string_view line) {
  double values[kColumns];
  for (size_t column = 0; column < kColumns; ++column) {
    const size_t comma = line.find(',');
    const bool last = column + 1 == kColumns;
    if ((comma == std::string_view::npos) != last) return std::nullopt;
    if (!ParseNumber(line.substr(0, comma), &values[column])) return std::nullopt;
    if (!last) line.remove_prefix(comma + 1);
  }
  if (values[0] < 0 || values[0] > kLatestTime) return std::nullopt;
  PoseSample pose;
  pose.timestamp = static_cast<uint64_t>(std::llround(values[0] * 1e9));
  for (size_t i = 0; i < 3; ++i) pose.position[i] = static_cast<float>(values[1 + i]);
  for (size_t i = 0; i < 4; ++i) pose.orientation[i] = static_cast<float>(values[4 + i]);
  return pose;
}

}  // namespace

std::optional<std::vector<PoseSample>> LoadPoseCsv(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<PoseSample> poses;
  std::string line;
  while (std::getline(file, line)) {
    if (auto pose = ParseLine(line)) poses.push_back(*pose);
  }
  if (file.bad() || poses.empty()) return std::nullopt;
  return poses;
}

}  // namespace emulator
