// Discovery of the emulator backend: the present interfaces of a class are
// the entries of its device directory, where emulators publish their sockets.
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/emulator/device_directory.h"
#include "platform/emulator/emulator_backend.h"
#include "platform/posix/discovery_note.h"
#include "platform/posix/wide_text.h"

namespace platform::emulator_backend {
namespace {

constexpr size_t kGuidTextLength = 38;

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
    paths->push_back(kEmulatorBackend.pathPrefix + Widen((prefix + name).c_str()));
  }
  return true;
}

}  // namespace platform::emulator_backend
