// What stands for the device's node on a Windows machine without the device:
// a plain file that the library opens with the system's own CreateFileW, and
// the interface path the configuration manager lists for it. The test
// doubles' bridge and the emulator kit both present the device this way.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

namespace windows_node {

// {951EBE09-D2F6-4218-8D81-9092E07F668C}, as the GUID lies in memory.
constexpr uint8_t kInterfaceClass[16] = {0x09, 0xBE, 0x1E, 0x95, 0xF6, 0xD2, 0x18, 0x42,
                                         0x8D, 0x81, 0x90, 0x92, 0xE0, 0x7F, 0x66, 0x8C};

bool IsInterfaceClass(const void* guid);

// The node's file in `directory`, named as an interface path of the device
// is, with `instance` where a real one has the device's instance.
std::filesystem::path NodeFile(const std::filesystem::path& directory, const std::string& instance);
// The interface path of the node's file.
std::wstring InterfacePath(const std::filesystem::path& file);

// Makes the file if it is not there; false when it cannot be made.
bool CreateNodeFile(const std::filesystem::path& file);

using FileIdentity = std::tuple<DWORD, DWORD, DWORD>;
std::optional<FileIdentity> IdentityOf(HANDLE file);
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& file);

}  // namespace windows_node
