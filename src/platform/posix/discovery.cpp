// Discovery of the emulator backend: the present interfaces of a class are the entries of
// its device directory, where emulators publish their sockets.
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/device_directory.h"
#include "platform/posix/discovery_note.h"
#include "platform/posix/emulator_backend.h"
#include "platform/posix/wide_text.h"

namespace platform {
namespace {

constexpr size_t kGuidTextLength = 38;

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// The registry form, upper case, with the first three fields read as the
// little-endian numbers they are in memory.
std::string GuidText(const Guid& guid) {
  const uint8_t* b = guid.bytes;
  char text[kGuidTextLength + 1];
  std::snprintf(text, sizeof text,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3],
                b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return text;
}

}  // namespace

bool GuidFromString(const wchar_t* text, Guid* out) {
  if (text == nullptr || out == nullptr) return false;
  // Digit positions of the text in the order of the bytes in memory.
  static constexpr uint8_t kDigitAt[16] = {7,  5,  3,  1,  12, 10, 17, 15,
                                           20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < kGuidTextLength; ++i) {
    const wchar_t c = text[i];
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    const bool ok = i == 0                     ? c == L'{'
                    : i == kGuidTextLength - 1 ? c == L'}'
                    : dash                     ? c == L'-'
                                               : HexDigit(c) >= 0;
    if (!ok) return false;
  }
  if (text[kGuidTextLength] != L'\0') return false;
  for (size_t i = 0; i < 16; ++i) {
    const size_t at = kDigitAt[i];
    out->bytes[i] = static_cast<uint8_t>(HexDigit(text[at]) << 4 | HexDigit(text[at + 1]));
  }
  return true;
}

namespace emulator_backend {

// The present interfaces in name order. A missing directory has none, and so
// has one that another user could have published in, or a socket of another
// user's: the note says which.
bool ListInterfaces(const Guid& cls, std::vector<std::wstring>* paths) {
  const std::string directory = transport::DeviceDirectory(GuidText(cls));
  if (const std::string refusal = transport::DeviceDirectoryRefusal(directory); !refusal.empty()) {
    SetDiscoveryNote("Device directory not used: " + refusal);
    return true;
  }
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return errno == ENOENT || errno == ENOTDIR;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  const std::string prefix = directory + '/';
  for (const std::string& name : names) {
    if (const std::string refusal = transport::SocketRefusal(prefix + name); !refusal.empty()) {
      SetDiscoveryNote("Device socket not used: " + refusal);
      continue;
    }
    paths->push_back(Widen((prefix + name).c_str()));
  }
  return true;
}

}  // namespace emulator_backend

}  // namespace platform
