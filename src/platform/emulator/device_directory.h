// Where emulators publish their Unix sockets, and so where the POSIX seam's
// discovery looks for present interfaces; and whether such a place may be
// trusted at all.
#pragma once

#include <string>
#include <vector>

namespace platform::transport {

// The interface class of the tracking device, as the library names it.
constexpr const char* kDeviceClass = "{951EBE09-D2F6-4218-8D81-9092E07F668C}";

// Where the emulators of an interface class publish their sockets.
// SDQ_DEVICE_DIR, when set, names the directory itself (tests give each
// scenario its own); otherwise it lies in the user's runtime directory.
std::string DeviceDirectory(const std::string& deviceClass = kDeviceClass);

// A directory that must be the user's own and closed to everyone else's
// writes, or another local user could publish a device there that the
// user's hosts would open (the rules of XDG_RUNTIME_DIR and of OpenSSH's
// agent socket). One the library made itself must not be a symbolic link
// either; one the user named may be.
struct GuardedDirectory {
  std::string path;
  bool mayBeLink;
};

// The directories of `directory` that must be guarded, outermost first:
// those the library makes below the runtime directory for its default
// place, or `directory` alone for a place the user named.
std::vector<GuardedDirectory> GuardedDirectories(const std::string& directory);

// Why `directory` must not be trusted ("it belongs to uid 1001, not to this
// user (uid 1000)"), or empty when it may be or does not exist.
std::string DirectoryRefusal(const GuardedDirectory& directory);

// The first refusal among GuardedDirectories(directory), or empty.
std::string DeviceDirectoryRefusal(const std::string& directory);

// Why a socket found in a trusted device directory must not be opened (it
// belongs to another user), or empty.
std::string SocketRefusal(const std::string& path);

}  // namespace platform::transport
