// The system's own copy of the DLL the kit stands in for. Every export of the
// kit that the kit does not answer itself is a thunk of a delay-import library
// of the system's DLL (windows/CMakeLists.txt), and the delay-load helper asks
// these hooks at the first call. The kit is loaded under the system DLL's
// name, so a load by that name would find the kit again: the system's copy is
// loaded by its full path in the system directory, where Windows keeps it and
// Wine shows its own. What cannot be loaded or found there fails as any
// delay-loaded import fails, with the helper's exception, which a host may
// catch; the developer is told first.

// windows.h comes before the SDK headers that build on it.
// clang-format off
#include <windows.h>
#include <delayimp.h>
// clang-format on

#include <filesystem>
#include <string>

#include "kit/emulator_endpoint.h"

namespace kit {
namespace {

HMODULE Self() {
  HMODULE self = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&Self), &self);
  return self;
}

std::filesystem::path SystemPath(const char* dll) {
  wchar_t directory[MAX_PATH];
  const UINT length = GetSystemDirectoryW(directory, MAX_PATH);
  return std::filesystem::path(std::wstring(directory, length < MAX_PATH ? length : 0)) / dll;
}

std::string FunctionName(const DelayLoadInfo& info) {
  return info.dlp.fImportByName ? std::string(info.dlp.szProcName)
                                : "#" + std::to_string(info.dlp.dwOrdinal);
}

// Its dependencies come from the system directory too, but for the modules
// already loaded by name (the kit's other DLL among them).
FARPROC WINAPI LoadSystemCopy(unsigned note, PDelayLoadInfo info) {
  if (note != dliNotePreLoadLibrary) {
    return nullptr;
  }
  const std::filesystem::path path = SystemPath(info->szDll);
  HMODULE system = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (system != nullptr && system != Self()) {
    return reinterpret_cast<FARPROC>(system);
  }
  if (system == nullptr) {
    info->dwLastError = GetLastError();
    Tell("sdq emulator kit: cannot load the system's " + path.u8string() + " (error " +
         std::to_string(info->dwLastError) + ") for " + FunctionName(*info) +
         (info->dwLastError == ERROR_MOD_NOT_FOUND
              ? "; under Wine, let it load its own: WINEDLLOVERRIDES=\"winusb,cfgmgr32=n,b\""
              : ""));
  } else {
    FreeLibrary(system);
    info->dwLastError = ERROR_MOD_NOT_FOUND;
    Tell("sdq emulator kit: " + path.u8string() +
         " is the kit itself; put the kit beside the host, not in the system directory");
  }
  // Returning nothing here would let the helper load the DLL by its name, which
  // is the kit's: the load fails here, as the helper would fail it.
  const auto argument = reinterpret_cast<ULONG_PTR>(info);
  RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), 0, 1, &argument);
  return nullptr;
}

// A host built for a later system than the one it runs on.
FARPROC WINAPI TellMissingFunction(unsigned note, PDelayLoadInfo info) {
  if (note == dliFailGetProc) {
    Tell("sdq emulator kit: the system's " + std::string(info->szDll) + " has no " +
         FunctionName(*info));
  }
  return nullptr;
}

}  // namespace
}  // namespace kit

// The helper's hooks, by the names it looks for.
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = kit::LoadSystemCopy;        // NOLINT(bugprone-reserved-identifier)
PfnDliHook __pfnDliFailureHook2 = kit::TellMissingFunction;  // NOLINT(bugprone-reserved-identifier)
}
