/*
 * Stands in for the operating system, so that a fuzz target can run the library on one thread
 * without a device, a real clock or a disk. USB transfers and file appends go to handlers the
 * target installs; a transfer without a handler, or on a handle other than Usb(), fails. Time
 * moves only through Advance and SleepMs, threads are counted but not run, and files exist only as
 * sizes. One State holds all this across runs, so a target calls Reset after each.
 */
#include "scripted_platform.h"

#include <map>
#include <utility>

#include "platform/posix/wide_text.h"

namespace platform {
struct UsbInterface {};
struct Thread {};
}  // namespace platform

namespace scripted {
namespace {

struct State {
  ReadHandler read;
  WriteHandler write;
  AppendHandler append;
  int64_t now = 1000000000;
  unsigned threads = 0;
  // Path to total bytes appended; the text itself goes only to the append handler.
  std::map<std::wstring, uint64_t> files;
};

State& state() {
  // Built on first use, so it is ready even for a call made while other globals are being
  // constructed.
  static State instance;
  return instance;
}

platform::UsbInterface usb;
platform::Thread thread;

}  // namespace

void SetReadHandler(ReadHandler handler) { state().read = std::move(handler); }
void SetWriteHandler(WriteHandler handler) { state().write = std::move(handler); }
void SetAppendHandler(AppendHandler handler) { state().append = std::move(handler); }
platform::UsbHandle Usb() { return &usb; }
int64_t Now() { return state().now; }
void Advance(int64_t nanoseconds) { state().now += nanoseconds; }
unsigned ThreadsStarted() { return state().threads; }

// The clock is left as it stands, so a later run cannot count on the initial value; ReaderRunCheck
// reads HostTime at its start instead.
void Reset() {
  State& current = state();
  current.read = nullptr;
  current.write = nullptr;
  current.append = nullptr;
  current.threads = 0;
  current.files.clear();
}

}  // namespace scripted

namespace platform {

// No device is ever found or opened: the targets set the sensor object up themselves.
bool GuidFromString(const wchar_t* /*text*/, Guid* /*out*/) { return false; }
const char* DiscoveryNote() { return ""; }

uint32_t InterfaceListSize(const Guid& /*cls*/, uint32_t* /*size*/) { return kErrorGenFailure; }
uint32_t InterfaceList(const Guid& /*cls*/, wchar_t* /*buffer*/, uint32_t /*size*/) {
  return kErrorGenFailure;
}
DeviceHandle OpenDevice(const wchar_t* /*path*/, uint32_t* error) {
  *error = kErrorFileNotFound;
  return nullptr;
}
UsbHandle InitializeUsb(DeviceHandle /*device*/, uint32_t* error) {
  *error = kErrorGenFailure;
  return nullptr;
}
bool SetPipePolicy(UsbHandle /*usb*/, uint8_t /*pipe*/, uint32_t /*policy*/, uint32_t /*length*/,
                   const void* /*value*/) {
  return true;
}

uint32_t WritePipe(UsbHandle usb, uint8_t /*pipe*/, const uint8_t* data, uint32_t length,
                   uint32_t* transferred) {
  scripted::State& current = scripted::state();
  if (usb != &scripted::usb || !current.write) return kErrorGenFailure;
  // All or nothing: a nonzero result from the handler reports zero bytes sent.
  const uint32_t result = current.write(data, length);
  *transferred = result == 0 ? length : 0;
  return result;
}

uint32_t ReadPipe(UsbHandle usb, uint8_t /*pipe*/, uint8_t* buffer, uint32_t capacity,
                  uint32_t* transferred) {
  scripted::State& current = scripted::state();
  *transferred = 0;
  if (usb != &scripted::usb || !current.read) return kErrorOperationAborted;
  return current.read(buffer, capacity, transferred);
}

void AbortPipe(UsbHandle /*usb*/, uint8_t /*pipe*/) {}
void FreeUsb(UsbHandle /*usb*/) {}
void CloseDevice(DeviceHandle /*device*/) {}

// The entry point is not called. The handle is non-null, so WaitThread reports success at once.
ThreadHandle StartThread(ThreadEntry /*entry*/, void* /*argument*/) {
  ++scripted::state().threads;
  return &scripted::thread;
}
bool WaitThread(ThreadHandle thread, uint32_t /*timeoutMs*/) { return thread != nullptr; }
void CloseThread(ThreadHandle /*thread*/) {}
void RaiseCurrentThreadToTimeCritical() {}
void SleepMs(uint32_t milliseconds) { scripted::Advance(int64_t{milliseconds} * 1000000); }

int64_t PerformanceCounter() { return scripted::state().now; }
// One tick is one nanosecond, so SleepMs(5) adds 5000000 ticks to the counter.
int64_t PerformanceFrequency() { return 1000000000; }
LocalTime GetLocalTime() { return {3, 7, 14, 5, 9, 42}; }

bool ExecutablePath(wchar_t* buffer, uint32_t capacity) {
  constexpr wchar_t kImage[] = L"/fuzz/host";
  // The terminator counts: the path has 10 characters, so a capacity of 11 is enough and 10 fails.
  if (capacity < sizeof kImage / sizeof kImage[0]) return false;
  for (size_t i = 0; i < sizeof kImage / sizeof kImage[0]; ++i) buffer[i] = kImage[i];
  return true;
}

uint32_t GetEnvironmentVariable(const wchar_t* /*name*/, wchar_t* /*buffer*/,
                                uint32_t /*capacity*/) {
  return 0;
}

int WideToInt(const wchar_t* text) {
  // Stops once the value has nine digits, so it cannot overflow: "1234567890" gives 123456789.
  // Text without a leading digit gives 0.
  int value = 0;
  while (*text >= L'0' && *text <= L'9' && value < 100000000) value = value * 10 + (*text++ - L'0');
  return value;
}

AppendResult AppendToFile(const wchar_t* path, const char* data, size_t length) {
  scripted::State& current = scripted::state();
  // An unknown path starts at 0, so the first append creates the file, even with zero bytes.
  current.files[path] += length;
  if (current.append) current.append(path, data, length);
  return AppendResult::kWritten;
}

void DeleteFile(const wchar_t* path) { scripted::state().files.erase(path); }

bool FileSize(const wchar_t* path, uint64_t* size) {
  const auto& files = scripted::state().files;
  const auto found = files.find(path);
  if (found == files.end()) return false;
  *size = found->second;
  return true;
}

uint32_t MoveFileReplacing(const wchar_t* from, const wchar_t* to) {
  auto& files = scripted::state().files;
  const auto found = files.find(from);
  if (found == files.end()) return kErrorFileNotFound;
  files[to] = found->second;
  files.erase(from);
  return 0;
}

// The core's paths and names here are ASCII; anything else shows as '?'.
void NarrowText(const wchar_t* text, char* out, size_t capacity) {
  if (capacity == 0) return;
  size_t length = 0;
  // Keeps room for the terminator: with a capacity of 4, "abcdef" becomes "abc".
  for (; *text != L'\0' && length + 1 < capacity; ++text) {
    out[length++] = *text < 0x80 ? static_cast<char>(*text) : '?';
  }
  out[length] = '\0';
}

bool ProcessIsEnding() { return false; }

}  // namespace platform
