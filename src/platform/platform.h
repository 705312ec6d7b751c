// The operating-system seam: everything the core needs from the platform, and
// nothing else. Each platform implements this header in its own folder with
// the same file set (device.cpp, discovery.cpp, thread.cpp, system.cpp).
//
// Errors are Windows error codes on every platform (0 = success), so the core
// maps them in one place and the log reads the same everywhere. Wide strings
// are wchar_t: UTF-16 on Windows, UTF-32 elsewhere; the core only copies them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Windows error codes the seam reports and the core relies on.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorAccessDenied = 5;
// What a transfer on a device that is not open reports, as WinUSB does for a
// null interface handle.
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorBadCommand = 22;
constexpr uint32_t kErrorSemTimeout = 121;
constexpr uint32_t kErrorOperationAborted = 995;
constexpr uint32_t kErrorFilenameTooLong = 206;  // ERROR_FILENAME_EXCED_RANGE
constexpr uint32_t kErrorIoPending = 997;
constexpr uint32_t kErrorDeviceNotConnected = 1167;
constexpr uint32_t kErrorTimeout = 1460;

// Configuration-manager style result: 0 is CR_SUCCESS.
constexpr uint32_t kCrSuccess = 0;

// WinUSB pipe policy numbers (winusbio.h).
enum PipePolicy : uint32_t {
  kShortPacketTerminate = 0x01,
  kAutoClearStall = 0x02,
  kPipeTransferTimeout = 0x03,
  kIgnoreShortPackets = 0x04,
  kAllowPartialReads = 0x05,
};

struct Guid {
  uint8_t bytes[16];
};

// Opaque handles. A null DeviceHandle means "no device" (the core keeps its
// own INVALID_HANDLE_VALUE-style sentinel in CSensorData).
struct DeviceFile;
struct UsbInterface;
struct Thread;
using DeviceHandle = DeviceFile*;
using UsbHandle = UsbInterface*;
using ThreadHandle = Thread*;

// ---- Discovery -------------------------------------------------------------

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (CLSIDFromString). False on
// malformed text.
bool GuidFromString(const wchar_t* text, Guid* out);

// Size, in wide characters, of the list of present interfaces of the class,
// final terminators included (an empty list has size 1). Returns a CR code.
uint32_t InterfaceListSize(const Guid& cls, uint32_t* size);

// Fills `buffer` (capacity `size` wide characters) with the present
// interfaces' paths, each terminated, the list ending with an empty string.
// The first path is the one to open; the order is stable. Returns a CR code.
uint32_t InterfaceList(const Guid& cls, wchar_t* buffer, uint32_t size);

// Why the last InterfaceListSize or InterfaceList on this thread passed over
// a place where devices are published (an emulator's directory that another
// user could write to, say): one line for the log, or empty.
const char* DiscoveryNote();

// ---- Device ----------------------------------------------------------------

// CreateFileW(path, read|write, share read|write, OPEN_EXISTING, overlapped).
// Null on failure with the cause in *error.
DeviceHandle OpenDevice(const wchar_t* path, uint32_t* error);

// WinUsb_Initialize. Null on failure with the cause in *error.
UsbHandle InitializeUsb(DeviceHandle device, uint32_t* error);

// WinUsb_SetPipePolicy. The transfer time-out (milliseconds, 4-byte value)
// is honoured by later transfers on that pipe; until it is set a transfer
// waits without limit.
bool SetPipePolicy(UsbHandle usb, uint8_t pipe, uint32_t policy, uint32_t length,
                   const void* value);

// Synchronous bulk transfers. One call is one USB transfer: a read returns
// one message of at most `capacity` bytes and leaves the bytes after it as
// they were. Returns 0 or the raw error code; an expired pipe time-out is
// kErrorSemTimeout (the core maps it). *transferred receives the byte count.
uint32_t WritePipe(UsbHandle usb, uint8_t pipe, const uint8_t* data, uint32_t length,
                   uint32_t* transferred);
uint32_t ReadPipe(UsbHandle usb, uint8_t pipe, uint8_t* buffer, uint32_t capacity,
                  uint32_t* transferred);

// WinUsb_AbortPipe: ends a transfer in progress on the pipe, which then fails
// with kErrorOperationAborted. Later transfers run normally.
void AbortPipe(UsbHandle usb, uint8_t pipe);

// WinUsb_Free, then CloseHandle, in that order.
void FreeUsb(UsbHandle usb);
void CloseDevice(DeviceHandle device);

// ---- Threads ---------------------------------------------------------------

using ThreadEntry = uint32_t (*)(void* argument);

// CreateThread with the default stack size. Null on failure.
ThreadHandle StartThread(ThreadEntry entry, void* argument);

// Waits up to `timeoutMs` (kInfinite for no limit) for the thread to end.
// True once it has ended.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;
bool WaitThread(ThreadHandle thread, uint32_t timeoutMs);

// Releases the handle. A thread still running goes on, detached.
void CloseThread(ThreadHandle thread);

// THREAD_PRIORITY_TIME_CRITICAL for the calling thread, where permitted.
void RaiseCurrentThreadToTimeCritical();

void SleepMs(uint32_t milliseconds);

// ---- System ----------------------------------------------------------------

// QueryPerformanceCounter / QueryPerformanceFrequency.
int64_t PerformanceCounter();
int64_t PerformanceFrequency();

struct LocalTime {
  int month, day, hour, minute, second, millisecond;
};
LocalTime GetLocalTime();

// The separator that ends a directory in the paths below.
#ifdef _WIN32
constexpr wchar_t kPathSeparator = L'\\';
#else
constexpr wchar_t kPathSeparator = L'/';
#endif

// Full path of the process image (QueryFullProcessImageNameW on Windows,
// /proc/self/exe elsewhere, moved into the directory SDQ_EXE_DIR names when
// that is set), terminated. False on failure or when it does not fit
// `capacity` characters.
bool ExecutablePath(wchar_t* buffer, uint32_t capacity);

// GetEnvironmentVariableW: the number of characters stored (terminator not
// counted), 0 when unset or empty, or the required size (terminator counted)
// when it does not fit `capacity`.
uint32_t GetEnvironmentVariable(const wchar_t* name, wchar_t* buffer, uint32_t capacity);

// _wtoi: leading white space, an optional sign, decimal digits; 0 without
// digits.
int WideToInt(const wchar_t* text);

// _wfopen_s(path, "a") then write `length` bytes in text mode (LF becomes
// CR LF on Windows) and close. The bytes land whole or not at all: a write
// that stops part-way (a full disk, a file size limit) is cut off the file
// again, so no torn line is left.
enum class AppendResult { kWritten, kNotOpened, kNotWritten };
AppendResult AppendToFile(const wchar_t* path, const char* data, size_t length);

// _wremove: deletes the file, never a directory. The result is not needed by
// the core.
void DeleteFile(const wchar_t* path);

// The size in bytes of the file at `path`. False when there is no such file
// or its size cannot be read.
bool FileSize(const wchar_t* path, uint64_t* size);

// MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING): renames a file, replacing
// a file that has the new name. 0 or a Windows error code (on POSIX: 2 for a
// missing file, 5 where permissions or a directory stand in the way, else 31).
uint32_t MoveFileReplacing(const wchar_t* from, const wchar_t* to);

// A wide string as UTF-8 text, whatever the C locale, for the log. On POSIX
// the bytes of a path that is not valid UTF-8 come back as they were.
// `capacity` holds 4 bytes per wide character and the terminator.
void NarrowText(const wchar_t* text, char* out, size_t capacity);

// True once the process is ending and every other thread has been ended
// where it stood (ExitProcess): their locks stay held and waiting for them
// would never end. False on platforms that end no thread before unload.
bool ProcessIsEnding();

}  // namespace platform
