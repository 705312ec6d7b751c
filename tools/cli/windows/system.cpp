// The tool's seam on Windows: the C run-time's descriptors (the DLL prints through the same
// run-time), Win32 for the rest.
#include "tools/cli/system.h"

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace sys {
namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGBREAK};
using Handler = void (*)(int);
// The handlers that were in force before, index by index with kEndSignals; meaningful only while
// g_caught is true.
Handler g_previous[sizeof kEndSignals / sizeof kEndSignals[0]];
bool g_caught = false;

// One command-line argument as the C run-time splits them again.
std::string Quoted(const std::string& argument) {
  // An argument with no blank, tab or quote passes unchanged, backslashes included. An empty one
  // must be quoted, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  // Length of the current run of backslashes, held back because how they are written depends on
  // the character that follows.
  size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Before a quote the run is doubled and one more escapes the quote: one backslash and a quote
    // become three backslashes and a quote. Before any other character the run is written as it
    // was.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // A run at the end meets the closing quote, so it is doubled to keep that quote a delimiter: the
  // one ending "C:\my dir\" becomes two.
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

}  // namespace

fs::path ExecutableDirectory() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A result equal to the buffer size means the path was cut short, so it counts as unknown, like
  // a failure.
  if (length == 0 || length == MAX_PATH) return {};
  return fs::path(path).parent_path();
}

fs::path LibraryFilesDirectory() { return ExecutableDirectory(); }

fs::path UserStateDirectory() { return {}; }

std::string PlaceLibraryFiles(char**) { return {}; }

std::string MakeDirectory(const fs::path& directory) {
  std::error_code error;
  if (fs::is_directory(directory, error)) return {};
  fs::create_directories(directory, error);
  return error ? error.message() : std::string();
}

std::string WhyNotWritable(const fs::path& directory) {
  // Access rights of a directory are not told by its attributes: try it.
  const fs::path probe = directory / (".sdq-" + std::to_string(GetCurrentProcessId()));
  // The process ID in the name keeps two running processes from using the same probe file.
  std::FILE* file = _wfopen(probe.c_str(), L"w");
  if (file == nullptr) return std::strerror(errno);
  std::fclose(file);
  _wremove(probe.c_str());
  return {};
}

void SetEnvironment(const char* name, const char* value) {
  // The DLL reads the process's environment block, sdq the run-time's copy.
  SetEnvironmentVariableA(name, value);
  _putenv_s(name, value);
}

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

int DuplicateForOwnUse(int descriptor) { return _dup(descriptor); }

// Binary mode passes bytes through without newline translation.
bool MakePipe(int ends[2]) { return _pipe(ends, 4096, _O_BINARY | _O_NOINHERIT) == 0; }

// _dup2 gives 0 on success, not the new descriptor as POSIX dup2 does, and takes the source first.
bool Redirect(int target, int source) { return _dup2(source, target) == 0; }

void CloseDescriptor(int descriptor) { _close(descriptor); }

long ReadSome(int descriptor, char* buffer, size_t size) {
  return _read(descriptor, buffer, static_cast<unsigned>(size));
}

int OpenNullForWriting() { return _open("NUL", _O_WRONLY); }

bool ReaderGone(std::FILE* stream) { return std::ferror(stream) != 0 && errno == EPIPE; }

void CatchEndSignals(void (*handler)(int)) {
  if (handler == nullptr) {
    // Without this, a reset with nothing caught would install the empty entries of g_previous.
    if (!g_caught) return;
    for (size_t i = 0; i < std::size(kEndSignals); ++i) std::signal(kEndSignals[i], g_previous[i]);
    g_caught = false;
    return;
  }
  for (size_t i = 0; i < std::size(kEndSignals); ++i) {
    const Handler previous = std::signal(kEndSignals[i], handler);
    // Saved on the first of several calls in a row only; a later one would save our own handler as
    // the previous one.
    if (!g_caught) g_previous[i] = previous;
  }
  g_caught = true;
}

void IgnoreBrokenPipe() {}

// Ends at once, without running exit handlers or static destructors.
void EndForClosedOutput() { std::_Exit(EXIT_FAILURE); }

ChildEnd RunProgram(const std::string& program, bool searchPath,
                    const std::vector<std::string>& arguments) {
  // The spawn functions join the arguments with spaces into one command line, so each is quoted
  // here for the child to split back.
  std::vector<std::string> quoted{Quoted(program)};
  for (const std::string& argument : arguments) quoted.push_back(Quoted(argument));
  std::vector<const char*> vector;
  // These pointers refer into `quoted`, which must therefore be complete before this loop and
  // outlive the spawn.
  for (const std::string& argument : quoted) vector.push_back(argument.c_str());
  vector.push_back(nullptr);
  ChildEnd end;
  const intptr_t status = searchPath ? _spawnvp(_P_WAIT, program.c_str(), vector.data())
                                     : _spawnv(_P_WAIT, program.c_str(), vector.data());
  if (status == -1) {
    end.spawnError = errno;
    return end;
  }
  // With _P_WAIT the spawn returns the child's exit status once it has ended; `signalled` stays
  // false here.
  end.code = static_cast<int>(status);
  return end;
}

}  // namespace sys
