#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "harness/library.h"

namespace harness {

// The test doubles of winusb.dll and cfgmgr32.dll take the place of the
// system's for the library's imports: their directory is searched first.
void* Library::OpenImage(const std::filesystem::path& path) {
  SetDllDirectoryW(std::filesystem::path(SDQ_DOUBLES_DIR).c_str());
  HMODULE image = LoadLibraryW(path.c_str());
  if (image == nullptr) {
    throw std::runtime_error("cannot load " + path.string() + ": error " +
                             std::to_string(GetLastError()));
  }
  return image;
}

void* Library::FindSymbol(void* image, const char* name) {
  const FARPROC found = GetProcAddress(static_cast<HMODULE>(image), name);
  void* symbol = nullptr;
  static_assert(sizeof(found) == sizeof(symbol));
  std::memcpy(&symbol, &found, sizeof(symbol));
  return symbol;
}

void Library::CloseImage(void* image) { FreeLibrary(static_cast<HMODULE>(image)); }

bool Library::IsMapped(const std::filesystem::path& path) {
  return GetModuleHandleW(path.filename().c_str()) != nullptr;
}

}  // namespace harness
