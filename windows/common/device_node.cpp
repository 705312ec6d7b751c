/*
 * Names the files that stand for device nodes, derives their interface paths, and identifies files
 * so that an open handle can be matched to a node.
 */
#include "common/device_node.h"

#include <cstring>

namespace windows_node {

bool IsInterfaceClass(const void* guid) {
  return std::memcmp(guid, kInterfaceClass, sizeof(kInterfaceClass)) == 0;
}

std::filesystem::path NodeFile(const std::filesystem::path& directory,
                               const std::string& instance) {
  // The path must be absolute with backslashes, because Windows does not normalise what follows
  // the prefix that InterfacePath adds.
  return std::filesystem::absolute(
             directory / std::filesystem::u8path("usb#vid_1209&pid_0001#" + instance +
                                                 "#{951ebe09-d2f6-4218-8d81-9092e07f668c}"))
      .make_preferred();
}

std::wstring InterfacePath(const std::filesystem::path& file) {
  // C:\t\x becomes \\?\C:\t\x, which CreateFileW opens as the same file.
  return L"\\\\?\\" + file.wstring();
}

bool CreateNodeFile(const std::filesystem::path& file) {
  // OPEN_ALWAYS accepts a file that already exists, so repeated calls succeed.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  CloseHandle(handle);
  return true;
}

std::optional<FileIdentity> IdentityOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) {
    return std::nullopt;
  }
  // Volume and index together identify the file however its path was spelled.
  return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& file) {
  // Zero access asks for attributes alone, so a holder that shares nothing does not block it.
  HANDLE handle =
      CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  const std::optional<FileIdentity> identity = IdentityOf(handle);
  CloseHandle(handle);
  return identity;
}

}  // namespace windows_node
