// Clock, time, paths, environment and files on POSIX, with the Windows
// semantics the core expects.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwctype>
#include <string>

#include "platform/platform.h"
#include "platform/posix/wide_text.h"

namespace platform {

int64_t PerformanceCounter() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t PerformanceFrequency() { return 1000000000; }

LocalTime GetLocalTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return {local.tm_mon + 1, local.tm_mday, local.tm_hour,
          local.tm_min,     local.tm_sec,  static_cast<int>(now.tv_nsec / 1000000)};
}

namespace {

// SDQ_EXE_DIR, when set, stands for the directory the image lies in, so that
// a host whose own directory is not its to write (an interpreter in /usr/bin)
// can place the log and the recordings. The image keeps its name.
std::string ImageInChosenDirectory(const std::string& image) {
  const char* chosen = std::getenv("SDQ_EXE_DIR");
  if (chosen == nullptr || *chosen == '\0') return image;
  std::string directory = chosen;
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  if (directory.back() != '/') directory += '/';
  return directory + image.substr(image.rfind('/') + 1);
}

}  // namespace

bool ExecutablePath(wchar_t* buffer, uint32_t capacity) {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length < 0 || static_cast<size_t>(length) == sizeof path) return false;
  path[length] = '\0';
  const std::wstring wide = Widen(ImageInChosenDirectory(path).c_str());
  if (wide.size() + 1 > capacity) return false;
  wide.copy(buffer, wide.size());
  buffer[wide.size()] = L'\0';
  return true;
}

uint32_t GetEnvironmentVariable(const wchar_t* name, wchar_t* buffer, uint32_t capacity) {
  const char* value = std::getenv(Narrow(name).c_str());
  if (value == nullptr) return 0;
  const std::wstring wide = Widen(value);
  const auto length = static_cast<uint32_t>(wide.size());
  if (length + 1 > capacity) return length == 0 ? 0 : length + 1;
  wide.copy(buffer, length);
  buffer[length] = L'\0';
  return length;
}

int WideToInt(const wchar_t* text) {
  while (std::iswspace(static_cast<wint_t>(*text))) ++text;
  const bool negative = *text == L'-';
  if (*text == L'-' || *text == L'+') ++text;
  // Out of range saturates, as _wtoi does.
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  long long value = 0;
  for (; *text >= L'0' && *text <= L'9'; ++text) {
    value = value * 10 + (*text - L'0');
    if (value > limit) {
      value = limit;
      break;
    }
  }
  return static_cast<int>(negative ? -value : value);
}

// A plain descriptor, no stdio stream: the reader appends a line per pose
// when recording, and must not allocate for it.
// The size before the line is asked for only when the line did not land whole, so that a line
// costs its open, write and close alone.
AppendResult AppendToFile(const wchar_t* path, const char* data, size_t length) {
  char narrow[PATH_MAX];
  if (!NarrowInto(path, narrow, sizeof narrow)) return AppendResult::kNotOpened;
  const int file = open(narrow, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (file < 0) return AppendResult::kNotOpened;
  size_t left = length;
  while (left > 0) {
    const ssize_t written = write(file, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    data += written;
    left -= static_cast<size_t>(written);
  }
  if (left > 0 && left < length) {
    const off_t end = lseek(file, 0, SEEK_END);
    if (end >= 0) {
      (void)!ftruncate(file, end - static_cast<off_t>(length - left));
    }
  }
  const bool closed = close(file) == 0;
  return left == 0 && closed ? AppendResult::kWritten : AppendResult::kNotWritten;
}

// unlink, not remove: an empty directory of the log's name must stay.
void DeleteFile(const wchar_t* path) { unlink(Narrow(path).c_str()); }

void NarrowText(const wchar_t* text, char* out, size_t capacity) {
  if (capacity == 0) return;
  size_t length = 0;
  EncodeUtf8(text, [&](char unit) {
    if (length + 1 < capacity) out[length++] = unit;
  });
  out[length] = '\0';
}

// Both run under the log's lock for every line, so the paths are narrowed
// without allocating.
bool FileSize(const wchar_t* path, uint64_t* size) {
  char narrow[PATH_MAX];
  struct stat status {};
  if (!NarrowInto(path, narrow, sizeof narrow) || stat(narrow, &status) != 0) return false;
  *size = static_cast<uint64_t>(status.st_size);
  return true;
}

uint32_t MoveFileReplacing(const wchar_t* from, const wchar_t* to) {
  char narrowFrom[PATH_MAX];
  char narrowTo[PATH_MAX];
  if (!NarrowInto(from, narrowFrom, sizeof narrowFrom) ||
      !NarrowInto(to, narrowTo, sizeof narrowTo))
    return kErrorFileNotFound;
  if (rename(narrowFrom, narrowTo) == 0) return 0;
  switch (errno) {
    case ENOENT:
      return kErrorFileNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBUSY:
    case EROFS:
    case ENOTEMPTY:
    case EEXIST:
      return kErrorAccessDenied;
    default:
      return kErrorGenFailure;
  }
}

// exit() runs the static destructors while the other threads still run.
bool ProcessIsEnding() { return false; }

}  // namespace platform
