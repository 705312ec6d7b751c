#include "emulator/unix_socket_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/emulator/device_directory.h"
#include "platform/transport/sockets.h"

namespace emulator {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void MakeDirectories(const std::string& directory) {
  // Starting at 1 skips the root slash: "/run/a/b" makes "/run" and "/run/a" here and the full
  // path after the loop.
  for (size_t slash = directory.find('/', 1); slash != std::string::npos;
       slash = directory.find('/', slash + 1)) {
    const std::string parent = directory.substr(0, slash);
    if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) Fail("cannot create " + parent);
  }
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) Fail("cannot create " + directory);
}

// A socket left by an emulator that died is taken over; one that still
// answers belongs to a running emulator. Anything else is left alone, and
// binding then fails.
void ClaimSocketPath(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return;
  if (net::ConnectToUnixPath(path).valid()) {
    errno = EADDRINUSE;
    Fail(path + " is served by another emulator");
  }
  if (errno == ECONNREFUSED) unlink(path.c_str());
}

}  // namespace

net::Socket PublishUnixSocket(const std::string& directory, const std::string& name,
                              std::string* path) {
  const std::string chosen = directory + "/" + name;
  sockaddr_un address{};
  if (!net::UnixAddress(chosen, &address)) {
    errno = ENAMETOOLONG;
    Fail(chosen);
  }
  MakeDirectories(directory);
  // A directory another user could write to would let that user's devices stand beside this one.
  if (const std::string refusal = platform::transport::DeviceDirectoryRefusal(directory);
      !refusal.empty()) {
    errno = EACCES;
    Fail("will not publish in " + refusal);
  }
  ClaimSocketPath(chosen);
  net::Socket listener = net::ListenOnUnixPath(chosen);
  if (!listener.valid()) Fail("cannot listen on " + chosen);
  *path = chosen;
  return listener;
}

// Closing a listener leaves its file behind, so it is removed by name.
void WithdrawUnixSocket(const std::string& path) { unlink(path.c_str()); }

}  // namespace emulator
