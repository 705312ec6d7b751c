// Threads of the library. Every thread holds a reference to the module that
// started it and leaves through FreeLibraryAndExitThread, so the library
// cannot be unmapped under a running thread: a host that unloads it without
// release() only drops its own reference, and the module's last reference
// goes with the last thread, after its last instruction of library code.
// DLL_PROCESS_DETACH therefore never finds a thread of ours still running
// (at process exit the system has ended them first; see ProcessIsEnding).
#include <windows.h>

#include "platform/platform.h"

namespace platform {
namespace {

struct Start {
  ThreadEntry entry;
  void* argument;
  HMODULE module;
};

// Any address inside this module names the module.
const char kModuleAnchor = 0;

DWORD WINAPI ThreadMain(void* raw) {
  const Start start = *static_cast<Start*>(raw);
  delete static_cast<Start*>(raw);
  FreeLibraryAndExitThread(start.module, start.entry(start.argument));
}

}  // namespace

ThreadHandle StartThread(ThreadEntry entry, void* argument) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<const wchar_t*>(&kModuleAnchor), &module)) {
    return nullptr;
  }
  auto* start = new Start{entry, argument, module};
  HANDLE thread = CreateThread(nullptr, 0, ThreadMain, start, 0, nullptr);
  if (thread == nullptr) {
    delete start;
    FreeLibrary(module);
    return nullptr;
  }
  return static_cast<ThreadHandle>(thread);
}

bool WaitThread(ThreadHandle thread, uint32_t timeoutMs) {
  static_assert(kInfinite == INFINITE, "the seam's kInfinite is the platform's INFINITE");
  return WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0;
}

void CloseThread(ThreadHandle thread) { CloseHandle(thread); }

void RaiseCurrentThreadToTimeCritical() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
}

void SleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace platform
