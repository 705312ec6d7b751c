// Clock, environment, process image and wide-path files.
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

// windows.h turns these two into macros for its A/W pairs; the seam's own
// functions of the same names keep theirs.
#undef DeleteFile
#undef GetEnvironmentVariable

#include "platform/platform.h"

namespace platform {

int64_t PerformanceCounter() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

int64_t PerformanceFrequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

LocalTime GetLocalTime() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return {now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

bool ExecutablePath(wchar_t* buffer, uint32_t capacity) {
  DWORD size = capacity;
  return QueryFullProcessImageNameW(GetCurrentProcess(), 0, buffer, &size) != FALSE;
}

uint32_t GetEnvironmentVariable(const wchar_t* name, wchar_t* buffer, uint32_t capacity) {
  return GetEnvironmentVariableW(name, buffer, capacity);
}

int WideToInt(const wchar_t* text) { return _wtoi(text); }

AppendResult AppendToFile(const wchar_t* path, const char* data, size_t length) {
  FILE* file = nullptr;
  // "t" asks for text mode whatever the process's default mode is.
  if (_wfopen_s(&file, path, L"at") != 0 || file == nullptr) {
    return AppendResult::kNotOpened;
  }
  const __int64 before = _filelengthi64(_fileno(file));
  const bool whole = fwrite(data, 1, length, file) == length && fflush(file) == 0;
  if (!whole && before >= 0) {
    _chsize_s(_fileno(file), before);
  }
  const bool closed = fclose(file) == 0;
  return whole && closed ? AppendResult::kWritten : AppendResult::kNotWritten;
}

void DeleteFile(const wchar_t* path) { _wremove(path); }

bool FileSize(const wchar_t* path, uint64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (GetFileAttributesExW(path, GetFileExInfoStandard, &attributes) == FALSE) {
    return false;
  }
  *size = static_cast<uint64_t>(attributes.nFileSizeHigh) << 32 | attributes.nFileSizeLow;
  return true;
}

uint32_t MoveFileReplacing(const wchar_t* from, const wchar_t* to) {
  return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING) != FALSE ? 0 : GetLastError();
}

void NarrowText(const wchar_t* text, char* out, size_t capacity) {
  if (capacity == 0) return;
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, static_cast<int>(capacity), nullptr,
                          nullptr) == 0) {
    out[0] = '\0';
  }
}

// ntdll's own answer to "has ExitProcess begun?". Looked up, not imported, so that the DLL
// imports from no more system DLLs than it needs for its own work.
bool ProcessIsEnding() {
  using Query = BOOLEAN(NTAPI*)();
  const FARPROC found = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress");
  if (found == nullptr) {
    return false;
  }
  // void (*)() is the function type that converts to every other one.
  return reinterpret_cast<Query>(reinterpret_cast<void (*)()>(found))() != FALSE;
}

}  // namespace platform
