// The kit's interfaces: the emulated device, present while an emulator
// accepts connections on its port, and only then. With none, the library
// sees a machine without the device, and the developer is told why.

// The sockets bring winsock2.h, which must come before windows.h.
// clang-format off
#include "platform/transport/sockets.h"
#include "cfgmgr32/interface_list.h"
// clang-format on

#include <filesystem>
#include <string>
#include <system_error>

#include "common/device_node.h"
#include "kit/emulator_endpoint.h"
#include "platform/transport/wire.h"

namespace cfgmgr32 {
namespace {

// The path of the present device, or nothing; `tell` says why there is none.
std::wstring PresentPath(bool tell) {
  const std::optional<uint16_t> port = kit::EmulatorPort();
  if (!port) {
    return {};
  }
  if (!net::ConnectToLoopback(*port, kit::kConnectLimit).valid()) {
    if (tell) {
      kit::Tell("sdq emulator kit: no emulator answers on 127.0.0.1:" + std::to_string(*port) +
                "; start sdq-emulator --tcp" +
                (*port == platform::transport::kDefaultTcpPort ? std::string()
                                                               : " " + std::to_string(*port)) +
                ", or set " + kit::kPortVariable + " to the port it prints");
    }
    return {};
  }
  return windows_node::InterfacePath(kit::NodeFileFor(*port));
}

}  // namespace

// Only the library's class arrives here: the system answers for the others.
CONFIGRET InterfaceListSize(const GUID& /*cls*/, ULONG* size) {
  const std::wstring path = PresentPath(true);
  *size = static_cast<ULONG>(path.empty() ? 1 : path.size() + 2);
  return CR_SUCCESS;
}

CONFIGRET InterfaceList(const GUID& /*cls*/, PWCHAR buffer, ULONG capacity) {
  const std::wstring path = PresentPath(false);
  if (path.empty()) {
    buffer[0] = L'\0';
    return CR_SUCCESS;
  }
  if (path.size() + 2 > capacity) {
    return CR_BUFFER_SMALL;
  }
  // The library opens the listed path, so the file that stands for the
  // device is made as it is listed.
  const std::filesystem::path file = kit::NodeFileFor(*kit::EmulatorPort());
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  if (!windows_node::CreateNodeFile(file)) {
    kit::Tell("sdq emulator kit: cannot make " + file.u8string() + "; no device is present");
    buffer[0] = L'\0';
    return CR_SUCCESS;
  }
  path.copy(buffer, path.size());
  buffer[path.size()] = L'\0';
  buffer[path.size() + 1] = L'\0';
  return CR_SUCCESS;
}

}  // namespace cfgmgr32
