#include "kit/emulator_endpoint.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "common/device_node.h"
#include "platform/transport/wire.h"

namespace kit {

std::optional<uint16_t> EmulatorPort() {
  char text[32];
  const DWORD length = GetEnvironmentVariableA(kPortVariable, text, sizeof text);
  // Zero means the variable is unset or empty; both select the default port.
  if (length == 0) {
    return platform::transport::kDefaultTcpPort;
  }
  char* end = nullptr;
  // A value too long for the buffer leaves end null, which the next check tests before it
  // dereferences end.
  const unsigned long port = length < sizeof text ? std::strtoul(text, &end, 10) : 0;
  if (end == nullptr || end == text || *end != '\0' || port == 0 || port > 65535) {
    Tell(std::string("sdq emulator kit: ") + kPortVariable +
         " does not name a port (1-65535); no device is present");
    return std::nullopt;
  }
  return static_cast<uint16_t>(port);
}

// Only computes the path and creates nothing; listing and opening must get the same path for a
// port, since OpenLink compares file identities.
std::filesystem::path NodeFileFor(uint16_t port) {
  wchar_t temporary[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
  const std::filesystem::path directory =
      std::filesystem::path(length > 0 ? temporary : L".") / L"sdq-emulator-kit";
  return windows_node::NodeFile(directory, "127.0.0.1_" + std::to_string(port));
}

bool IsEmulatorNode(HANDLE file) {
  const std::optional<windows_node::FileIdentity> opened = windows_node::IdentityOf(file);
  if (!opened) {
    return false;
  }
  const std::optional<uint16_t> port = EmulatorPort();
  return port && windows_node::IdentityOf(NodeFileFor(*port)) == opened;
}

void Tell(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  OutputDebugStringA((message + "\n").c_str());
}

}  // namespace kit
