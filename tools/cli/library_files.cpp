#include "library_files.h"

#include <fstream>
#include <system_error>

#include "system.h"

namespace fs = std::filesystem;

namespace {

// "MM-DD hh:mm:ss.mmm L: " before every message.
constexpr size_t kStampLength = 22;

}  // namespace

fs::path LibraryLogPath() {
  const fs::path directory = sys::LibraryFilesDirectory();
  return (directory.empty() ? fs::current_path() : directory) / "log_SensorData.txt";
}

void LibraryLog::Mark() {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(LibraryLogPath(), error);
  // No log yet counts as length 0, so everything written later is new.
  mark_ = error ? 0 : size;
}

std::vector<std::string> LibraryLog::MessagesSinceMark() const {
  std::ifstream file(LibraryLogPath(), std::ios::binary);
  std::vector<std::string> messages;
  if (!file) return messages;
  file.seekg(0, std::ios::end);
  // A log that shrank was started afresh: all of it is new.
  const auto end = static_cast<std::uintmax_t>(file.tellg());
  file.seekg(static_cast<std::streamoff>(end >= mark_ ? mark_ : 0));
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A stamp ends in ": " at positions 20 and 21; lines without it, and stamps with no text after
    // them, are skipped.
    if (line.size() > kStampLength && line.compare(kStampLength - 2, 2, ": ") == 0) {
      messages.push_back(line.substr(kStampLength));
    }
  }
  return messages;
}
