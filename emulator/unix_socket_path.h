// The Unix socket in the device directory through which the POSIX seam
// finds and opens an emulated device. Windows has none: there the emulator
// serves loopback TCP only.
#pragma once

#include <string>
#include <system_error>

#include "platform/transport/sockets.h"

namespace emulator {

#ifndef _WIN32
// Listens at directory/name, making the directory as needed and taking over
// a socket left there by an emulator that died. Throws std::system_error.
net::Socket PublishUnixSocket(const std::string& directory, const std::string& name,
                              std::string* path);
void WithdrawUnixSocket(const std::string& path);
#else
[[noreturn]] inline net::Socket PublishUnixSocket(const std::string&, const std::string&,
                                                  std::string*) {
  throw std::system_error(std::make_error_code(std::errc::not_supported),
                          "Windows has no device directory: publish on TCP");
}
inline void WithdrawUnixSocket(const std::string&) {}
#endif

}  // namespace emulator
