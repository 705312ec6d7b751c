/*
 * Works out the directory where emulators of an interface class keep their sockets, and tells why
 * a directory or socket must be refused for its owner, kind or mode. The path and the list of
 * directories to check both come from environment variables read anew on each call, so the
 * environment must not change between asking for a path and checking it. A refusal is a text with
 * the reason; an empty string means no objection.
 */
#include "platform/emulator/device_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace platform::transport {
namespace {

const char* Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// The directory the library makes, in which the class's directory lies; empty
// when the user named the device directory.
std::string DefaultBase() {
  if (Variable("SDQ_DEVICE_DIR") != nullptr) return "";
  if (const char* runtime = Variable("XDG_RUNTIME_DIR")) {
    return std::string(runtime) + "/sensordata-quillmere";
  }
  return "/tmp/sensordata-quillmere-" + std::to_string(geteuid());
}

std::string OwnerRefusal(const struct stat& info) {
  return "it belongs to uid " + std::to_string(info.st_uid) + ", not to this user (uid " +
         std::to_string(geteuid()) + ")";
}

}  // namespace

std::string DeviceDirectory(const std::string& deviceClass) {
  if (const char* chosen = Variable("SDQ_DEVICE_DIR")) return chosen;
  return DefaultBase() + "/" + deviceClass;
}

std::vector<GuardedDirectory> GuardedDirectories(const std::string& directory) {
  const std::string base = DefaultBase();
  // With the base /tmp/sensordata-quillmere-1000, a path exactly one level below it yields the
  // base and then the path, neither of which may be a link. A deeper path, or one elsewhere, is
  // checked alone.
  if (!base.empty() && directory.rfind(base + "/", 0) == 0 &&
      directory.find('/', base.size() + 1) == std::string::npos) {
    return {{base, false}, {directory, false}};
  }
  return {{directory, true}};
}

std::string DirectoryRefusal(const GuardedDirectory& directory) {
  struct stat info {};
  // stat judges what a link points to, lstat the link itself, so the link test below can only
  // match when mayBeLink is false.
  const int found = directory.mayBeLink ? stat(directory.path.c_str(), &info)
                                        : lstat(directory.path.c_str(), &info);
  if (found != 0) return "";
  if (S_ISLNK(info.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(info.st_mode)) return "it is not a directory";
  if (info.st_uid != geteuid()) return OwnerRefusal(info);
  // Mode 0775 has the group's write bit and is refused; 0755 passes.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return std::string("others may write to it (mode ") + mode + ")";
  }
  return "";
}

std::string DeviceDirectoryRefusal(const std::string& directory) {
  for (const GuardedDirectory& guarded : GuardedDirectories(directory)) {
    const std::string refusal = DirectoryRefusal(guarded);
    if (!refusal.empty()) return guarded.path + ": " + refusal;
  }
  return "";
}

std::string SocketRefusal(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || info.st_uid == geteuid()) return "";
  return path + ": " + OwnerRefusal(info);
}

}  // namespace platform::transport
