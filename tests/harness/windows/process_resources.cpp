#include "harness/process_resources.h"

#include <windows.h>
// Needs windows.h first.
#include <tlhelp32.h>

namespace harness {

ProcessResources CurrentProcessResources() {
  ProcessResources resources;
  DWORD handles = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &handles)) {
    resources.descriptors = handles;
  }
  // The snapshot's own handle is counted above only while it is open: it is taken afterwards.
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return resources;
  }
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) {
      ++resources.threads;
    }
  }
  CloseHandle(snapshot);
  return resources;
}

}  // namespace harness
