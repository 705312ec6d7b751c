// The tool's seam on Linux.
#include "tools/cli/system.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace sys {
namespace {

// Wraps the Linux calls the tool needs: places for files, descriptors, signals and child
// processes. Failures come back as values, often as a reason that is empty on success.
// PlaceLibraryFiles puts the chosen directory into SDQ_EXE_DIR and restarts the program, and
// LibraryFilesDirectory reads it from there. For a closed output, IgnoreBrokenPipe comes first,
// ReaderGone detects the state, and EndForClosedOutput ends the process.
constexpr char kFilesVariable[] = "SDQ_EXE_DIR";
constexpr char kStateFolder[] = "sensordata-quillmere";
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The actions found before the first catch, in the order of kEndSignals; meaningful only while
// g_caught is true.
struct sigaction g_previous[sizeof kEndSignals / sizeof kEndSignals[0]];
bool g_caught = false;

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// HOME wins over the password database; the result is empty when neither names a directory.
std::string HomeDirectory() {
  std::string home = Variable("HOME");
  if (!home.empty()) return home;
  const passwd* user = getpwuid(getuid());
  return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
}

}  // namespace

fs::path ExecutableDirectory() {
  std::error_code error;
  const fs::path path = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : path.parent_path();
}

fs::path LibraryFilesDirectory() {
  const std::string chosen = Variable(kFilesVariable);
  return chosen.empty() ? ExecutableDirectory() : fs::path(chosen);
}

fs::path UserStateDirectory() {
  // XDG ignores a relative base directory.
  const fs::path state = Variable("XDG_STATE_HOME");
  // With HOME=/home/u and no absolute XDG_STATE_HOME, the result is
  // /home/u/.local/state/sensordata-quillmere.
  if (state.is_absolute()) return state / kStateFolder;
  const std::string home = HomeDirectory();
  if (home.empty()) return {};
  return fs::path(home) / ".local" / "state" / kStateFolder;
}

std::string PlaceLibraryFiles(char** argv) {
  // This also ends the restart: the second run finds the variable set and goes on.
  if (!Variable(kFilesVariable).empty()) return {};
  const fs::path state = UserStateDirectory();
  if (state.empty()) return "there is no home directory to keep them in; set SDQ_EXE_DIR";
  setenv(kFilesVariable, state.c_str(), 1);
  // Returns only on failure; on success the new program starts with the same arguments and the
  // environment changed above.
  execv("/proc/self/exe", argv);
  return std::string("sdq could not start again with SDQ_EXE_DIR set: ") + std::strerror(errno);
}

std::string MakeDirectory(const fs::path& directory) {
  std::error_code error;
  if (fs::is_directory(directory, error)) return {};
  if (fs::exists(directory, error)) return "it is not a directory";
  // The parents as the user's umask makes them, the last one the user's alone.
  const fs::path parent = directory.parent_path();
  // The root directory is its own parent, hence the comparison.
  if (!parent.empty() && parent != directory && !fs::is_directory(parent, error)) {
    fs::create_directories(parent, error);
    if (error) return error.message();
  }
  // Another process may have made the directory since the check above, so EEXIST is no failure.
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return std::strerror(errno);
  return {};
}

std::string WhyNotWritable(const fs::path& directory) {
  // Creating a file in a directory takes both write and search permission.
  if (access(directory.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
  return {};
}

void SetEnvironment(const char* name, const char* value) { setenv(name, value, 1); }

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

// Close-on-exec keeps the copy out of child processes, which could otherwise hold a pipe open
// after sdq has closed it.
int DuplicateForOwnUse(int descriptor) { return fcntl(descriptor, F_DUPFD_CLOEXEC, 0); }

bool MakePipe(int ends[2]) { return pipe2(ends, O_CLOEXEC) == 0; }

// dup2 clears close-on-exec on `target`, so child processes inherit the redirected descriptor;
// `source` stays open.
bool Redirect(int target, int source) { return dup2(source, target) >= 0; }

void CloseDescriptor(int descriptor) { close(descriptor); }

// Gives 0 at the end of the input and -1 on an error other than an interruption by a signal, after
// which it reads again.
long ReadSome(int descriptor, char* buffer, size_t size) {
  for (;;) {
    const ssize_t got = read(descriptor, buffer, size);
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

int OpenNullForWriting() { return open("/dev/null", O_WRONLY | O_CLOEXEC); }

bool ReaderGone(std::FILE* stream) {
  if (std::ferror(stream) != 0 && errno == EPIPE) return true;
  // A pipe or socket whose reader has gone reports an error condition to poll().
  pollfd watched{fileno(stream), 0, 0};
  // POLLERR is reported without being requested, and the timeout of 0 keeps this from waiting.
  return poll(&watched, 1, 0) == 1 && (watched.revents & POLLERR) != 0;
}

void CatchEndSignals(void (*handler)(int)) {
  if (handler == nullptr) {
    // With nothing saved, g_previous is all zeros, and restoring from it would reset the signals
    // to their default action.
    if (!g_caught) return;
    for (size_t i = 0; i < std::size(kEndSignals); ++i) {
      sigaction(kEndSignals[i], &g_previous[i], nullptr);
    }
    g_caught = false;
    return;
  }
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kEndSignals); ++i) {
    // A second handler set without a restore in between must not overwrite the saved actions with
    // the first handler.
    sigaction(kEndSignals[i], &action, g_caught ? nullptr : &g_previous[i]);
  }
  g_caught = true;
}

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

void EndForClosedOutput() {
  std::signal(SIGPIPE, SIG_DFL);
  raise(SIGPIPE);
  // Reached if SIGPIPE is blocked; 128 + 13 = 141 is the status a shell shows for that signal.
  std::_Exit(128 + SIGPIPE);
}

ChildEnd RunProgram(const std::string& program, bool searchPath,
                    const std::vector<std::string>& arguments) {
  // The pointers borrow from `program` and `arguments`, which outlive the call.
  std::vector<char*> vector{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments)
    vector.push_back(const_cast<char*>(argument.c_str()));
  vector.push_back(nullptr);
  ChildEnd end;
  pid_t child = 0;
  // An argument vector, not a shell line: the paths are passed as they are.
  end.spawnError =
      searchPath ? posix_spawnp(&child, program.c_str(), nullptr, nullptr, vector.data(), environ)
                 : posix_spawn(&child, program.c_str(), nullptr, nullptr, vector.data(), environ);
  if (end.spawnError != 0) return end;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      end.spawnError = errno;
      return end;
    }
  }
  end.signalled = WIFSIGNALED(status);
  // `code` has two meanings: a child killed by SIGKILL gives signalled and 9, one that exits with
  // 3 gives not signalled and 3.
  end.code = end.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
  return end;
}

}  // namespace sys
