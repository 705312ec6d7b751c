// What sdq needs of the operating system, in one small seam so that the commands build for
// Linux and Windows alike: posix/system.cpp and windows/system.cpp, the same functions each.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace sys {

// The directory of the running sdq; empty when it cannot be told.
std::filesystem::path ExecutableDirectory();

// Where the library writes its log and raw pose recordings in this process: on Linux the
// directory SDQ_EXE_DIR names, on Windows the one sdq.exe lies in (the DLL takes no other).
std::filesystem::path LibraryFilesDirectory();

// Linux: the per-user state directory, $XDG_STATE_HOME/sensordata-quillmere or
// ~/.local/state/sensordata-quillmere, the Python binding's; empty when there is no home.
std::filesystem::path UserStateDirectory();

// The library fixes its log's place when it loads, before sdq's main() runs. So on Linux, when
// SDQ_EXE_DIR is not set, this sets it to UserStateDirectory() and starts sdq again in the same
// process, with the same arguments; it returns only when there was nothing to do (or on
// Windows), with an empty text, or with why it could not.
std::string PlaceLibraryFiles(char** argv);

// Makes `directory` with its parents when it is missing (the last one private to the user).
// Empty when it is there, otherwise why not.
std::string MakeDirectory(const std::filesystem::path& directory);

// Empty when the user may create files in `directory`, otherwise why not.
std::string WhyNotWritable(const std::filesystem::path& directory);

void SetEnvironment(const char* name, const char* value);

bool IsTerminal(std::FILE* stream);

// Descriptors, for keeping the library's standard output apart from sdq's (library_output.cpp).
int DuplicateForOwnUse(int descriptor);  // -1 when it fails; children do not inherit it
bool MakePipe(int ends[2]);              // [0] reads, [1] writes; children inherit neither
bool Redirect(int target, int source);   // dup2
void CloseDescriptor(int descriptor);
long ReadSome(int descriptor, char* buffer, size_t size);  // <= 0: the end, or a failure
int OpenNullForWriting();

// True once the reader of `stream` has gone (the pipe's other end closed): nothing written
// there will be read.
bool ReaderGone(std::FILE* stream);

// The signals that end a run cleanly (Ctrl-C, termination, a hang-up) go to `handler` while
// it is set; null restores what was there before.
void CatchEndSignals(void (*handler)(int));
// A write to a pipe whose reader has gone then fails (EPIPE) instead of killing sdq, so that
// it can still stop what it started.
void IgnoreBrokenPipe();
// Ends sdq as a program whose output closed ends, once it has cleaned up: by SIGPIPE on Linux.
[[noreturn]] void EndForClosedOutput();

struct ChildEnd {
  int spawnError = 0;  // errno of a start that failed; 0 when it ran
  bool signalled = false;
  int code = 0;  // the exit status, or the signal that ended it
};

// Runs `program` with `arguments` (without the program itself) and waits for it; `searchPath`
// looks for it on PATH.
ChildEnd RunProgram(const std::string& program, bool searchPath,
                    const std::vector<std::string>& arguments);

}  // namespace sys
