/*
 * Runs a program as a child process with one environment variable changed and reports how it
 * ended. RunChild builds the command line, environment block and standard handles from the
 * ChildSpec, then turns the wait's result and the exit code into a ChildOutcome, whose kind tells
 * Describe how to read the code. The other functions find the running executable, make a fresh
 * directory and copy an executable into place; they throw std::system_error on failure, while a
 * child that cannot be started is an outcome.
 */
#include "harness/child_process.h"

#include <windows.h>

#include <cstdio>
#include <cwctype>
#include <stdexcept>
#include <system_error>

namespace harness {
namespace {

std::system_error LastError(const std::string& what) {
  return std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

std::wstring Wide(const std::string& text) { return std::filesystem::u8path(text).wstring(); }

// One argument as CommandLineToArgvW and the C run-time split it again:
// quotes around it, backslashes doubled only where they precede a quote.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until the next character shows their meaning. Before a quote, n of
    // them become 2n + 1, the last one escaping the quote, so a\"b gets three; before anything
    // else they stay as they are.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// The prefix includes the equals sign, so PATH= does not match an entry for PATHEXT.
bool SameName(const std::wstring& entry, const std::wstring& prefix) {
  if (entry.size() < prefix.size()) {
    return false;
  }
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::towupper(entry[i]) != std::towupper(prefix[i])) {
      return false;
    }
  }
  return true;
}

// The parent's environment block with the one variable set; names are
// case-insensitive on Windows.
std::wstring ChildEnvironment(const std::string& variable, const std::string& value) {
  const std::wstring prefix = Wide(variable) + L"=";
  std::wstring block;
  wchar_t* parent = GetEnvironmentStringsW();
  for (const wchar_t* entry = parent; *entry != L'\0'; entry += wcslen(entry) + 1) {
    if (!SameName(entry, prefix)) {
      block += entry;
      block += L'\0';
    }
  }
  FreeEnvironmentStringsW(parent);
  block += prefix + Wide(value);
  // This null ends the last entry; the string's own terminator after it is the second null that
  // ends the block.
  block += L'\0';
  return block;
}

void InheritStandardHandles(STARTUPINFOW* startup) {
  startup->dwFlags |= STARTF_USESTDHANDLES;
  startup->hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup->hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup->hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE handle : {startup->hStdInput, startup->hStdOutput, startup->hStdError}) {
    // A process without a console or redirection may have no handle here, and there is nothing to
    // mark then.
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
  }
}

// A process ended by an unhandled exception exits with the exception's code.
bool IsExceptionCode(DWORD code) { return (code & 0xF0000000u) == 0xC0000000u; }

}  // namespace

std::string ChildOutcome::Describe() const {
  char text[64];
  switch (kind) {
    case Kind::Exited:
      return "exit code " + std::to_string(code);
    case Kind::Signalled:
      std::snprintf(text, sizeof(text), "ended by exception 0x%08X", static_cast<unsigned>(code));
      return text;
    case Kind::TimedOut:
      return "did not finish in time and was killed";
    case Kind::NotStarted:
      return "could not be started: " + std::system_category().message(code);
  }
  return "unknown outcome";
}

std::filesystem::path CurrentExecutable() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      throw LastError("GetModuleFileNameW");
    }
    // On truncation the call returns the full buffer size, so only a smaller length means the
    // whole path fitted; otherwise the buffer doubles, 260 to 520 and so on.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(2 * path.size());
  }
}

std::filesystem::path MakeUniqueDirectory(const std::filesystem::path& parent,
                                          const std::string& prefix) {
  std::filesystem::create_directories(parent);
  const std::wstring stem = Wide(prefix) + std::to_wstring(GetCurrentProcessId()) + L"-";
  for (unsigned attempt = 0;; ++attempt) {
    const std::filesystem::path candidate = parent / (stem + std::to_wstring(attempt));
    // Creating is also the test for existence, so two callers can never both get one name; a name
    // already taken moves on to the next number.
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      return candidate;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      throw LastError("CreateDirectoryW " + candidate.string());
    }
  }
}

// Always a copy: Wine names a process after the first path under which it mapped that file, so
// through a link the library would find its log beside the original executable.
void PlaceExecutable(const std::filesystem::path& from, const std::filesystem::path& to) {
  // TRUE makes the copy fail if the target exists, so nothing is overwritten.
  if (!CopyFileW(from.c_str(), to.c_str(), TRUE)) {
    throw LastError("copying " + from.string() + " to " + to.string());
  }
}

ChildOutcome RunChild(const ChildSpec& spec) {
  std::wstring commandLine = Quoted(spec.executable.wstring());
  for (const std::string& argument : spec.arguments) {
    commandLine += L" " + Quoted(Wide(argument));
  }
  std::wstring environment = ChildEnvironment(spec.variable, spec.value);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  InheritStandardHandles(&startup);
  PROCESS_INFORMATION process{};
  // Output still buffered here would otherwise appear after the child's on the shared streams.
  std::fflush(stdout);
  std::fflush(stderr);
  if (!CreateProcessW(spec.executable.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT, environment.data(), spec.workingDirectory.c_str(),
                      &startup, &process)) {
    return {ChildOutcome::Kind::NotStarted, static_cast<int>(GetLastError())};
  }
  CloseHandle(process.hThread);

  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(spec.timeout).count();
  ChildOutcome outcome;
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(milliseconds)) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    // TerminateProcess only requests the end; this wait returns once the process is gone.
    WaitForSingleObject(process.hProcess, INFINITE);
    outcome = {ChildOutcome::Kind::TimedOut, 0};
  } else {
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    // An exit code such as 0xC0000005 turns negative in the int; Describe casts it back to
    // unsigned to print it.
    outcome = {IsExceptionCode(code) ? ChildOutcome::Kind::Signalled : ChildOutcome::Kind::Exited,
               static_cast<int>(code)};
  }
  CloseHandle(process.hProcess);
  return outcome;
}

}  // namespace harness
