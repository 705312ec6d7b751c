/*
 * Reads the log file afresh on every query and keeps no text between calls, so a test can follow a
 * file that is still growing. Lines are cut from the raw bytes, parsed into entries, and searched
 * by message.
 */
#include "harness/log_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>

namespace harness {

void PrintTo(const LogEntry& entry, std::ostream* out) {
  *out << entry.level << ": \"" << entry.message << '"';
}

bool ParseLogLine(const std::string& line, LogEntry* entry) {
  // 'd' stands for a decimal digit, 'L' for the level letter.
  static const std::string kPrefix = "dd-dd dd:dd:dd.ddd L: ";
  // The prefix has 22 characters, so a line needs at least 23: a stamp and level with no message
  // don't match.
  if (line.size() <= kPrefix.size()) {
    return false;
  }
  // Only the shape is checked, not the ranges: month 99 would pass. The entry stays untouched
  // until the whole prefix fits.
  for (size_t at = 0; at < kPrefix.size(); ++at) {
    const char c = line[at];
    const bool fits = kPrefix[at] == 'd'   ? c >= '0' && c <= '9'
                      : kPrefix[at] == 'L' ? c == 'I' || c == 'W' || c == 'E'
                                           : c == kPrefix[at];
    if (!fits) {
      return false;
    }
  }
  entry->level = line[kPrefix.find('L')];
  entry->message = line.substr(kPrefix.size());
  return true;
}

LogFile::LogFile(std::filesystem::path path) : path_(std::move(path)) {}

bool LogFile::exists() const { return std::filesystem::exists(path_); }

std::vector<std::string> LogFile::Lines() const {
  std::ifstream in(path_, std::ios::binary);
  // A file that can't be opened yields empty text, hence no lines.
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> lines;
  size_t begin = 0;
  // Only text ended by a newline counts: "a\r\nb\nc" gives "a" and "b".
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', begin)) {
    std::string line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(std::move(line));
    begin = end + 1;
  }
  return lines;
}

std::vector<LogEntry> LogFile::Entries() const {
  std::vector<LogEntry> entries;
  for (const std::string& line : Lines()) {
    LogEntry entry;
    if (!ParseLogLine(line, &entry)) {
      // Unparsed lines keep their place, so entries match lines one to one.
      entry = {'?', line};
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool LogFile::Contains(const std::string& text) const {
  const std::vector<LogEntry> entries = Entries();
  // Stamp and level are not searched, except in unparsed lines, whose message is the whole line.
  return std::any_of(entries.begin(), entries.end(), [&](const LogEntry& entry) {
    return entry.message.find(text) != std::string::npos;
  });
}

bool LogFile::WaitFor(const std::string& text, std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return Contains(text); }, timeout);
}

}  // namespace harness
