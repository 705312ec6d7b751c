/*
 * Starts a child process with fork and execve and waits for it by polling, up to a deadline.
 * RunChild first builds the argument and environment strings, then the pointer arrays that refer
 * to them, so the strings must stay alive and unchanged until the fork. How the child ended comes
 * back as a ChildOutcome, while a failing waitpid throws. The other functions prepare the ground:
 * they find the running executable, make a fresh directory and place an executable.
 */
#include "harness/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace harness {
namespace {

std::system_error LastError(const std::string& what) {
  return {errno, std::generic_category(), what};
}

// Everything the child needs is built before fork(), so the child only calls async-signal-safe
// functions between fork() and exec.
std::vector<std::string> ChildEnvironment(const std::string& variable, const std::string& value) {
  // The '=' keeps longer names apart: for the variable A the prefix "A=" drops "A=1" but keeps
  // "AB=1".
  const std::string prefix = variable + "=";
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) {
      entries.emplace_back(*entry);
    }
  }
  entries.push_back(prefix + value);
  return entries;
}

// The pointers lead into the strings' own buffers, so `strings` must outlive the result and not
// change meanwhile. The closing null marks the end of the array for execve.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& text : strings) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

// `code` has a different meaning for each kind: an exit status, a signal number, a number of
// seconds or an errno value.
std::string ChildOutcome::Describe() const {
  switch (kind) {
    case Kind::Exited:
      return "exit code " + std::to_string(code);
    case Kind::Signalled:
      return std::string("killed by signal ") + strsignal(code);
    case Kind::TimedOut:
      return "killed after running " + std::to_string(code) + " s";
    case Kind::NotStarted:
      return std::string("could not be started: ") + std::strerror(code);
  }
  return "unknown outcome";
}

std::filesystem::path CurrentExecutable() {
  return std::filesystem::read_symlink("/proc/self/exe");
}

std::filesystem::path MakeUniqueDirectory(const std::filesystem::path& parent,
                                          const std::string& prefix) {
  std::filesystem::create_directories(parent);
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so `pattern` names the new directory afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw LastError("mkdtemp " + pattern);
  }
  return pattern;
}

void PlaceExecutable(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A hard link cannot cross file systems, for one; the copy then takes its place and throws if it
  // fails too.
  std::error_code linkError;
  std::filesystem::create_hard_link(from, to, linkError);
  if (linkError) {
    std::filesystem::copy_file(from, to);
  }
}

ChildOutcome RunChild(const ChildSpec& spec) {
  std::string executable = spec.executable.string();
  std::vector<std::string> argumentStrings{executable};
  argumentStrings.insert(argumentStrings.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<std::string> environmentStrings = ChildEnvironment(spec.variable, spec.value);
  std::vector<char*> argv = Pointers(argumentStrings);
  std::vector<char*> envp = Pointers(environmentStrings);
  const std::string directory = spec.workingDirectory.string();

  // Empties the buffers so that the parent's earlier text comes before the child's output where
  // both write to the same place.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    return {ChildOutcome::Kind::NotStarted, errno};
  }
  if (pid == 0) {
    if (chdir(directory.c_str()) == 0) {
      execve(executable.c_str(), argv.data(), envp.data());
    }
    // Reached when chdir or execve fails: the parent sees an ordinary exit with code 127, not
    // NotStarted. _exit skips the exit handlers and stdio buffers inherited from the parent.
    _exit(127);
  }

  // Polling keeps the wait free of signal handling, which sanitizer run-times also touch.
  const auto deadline = std::chrono::steady_clock::now() + spec.timeout;
  int status = 0;
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      break;
    }
    // Zero means that the child is still running; an interrupted call is tried again after the
    // sleep.
    if (done < 0 && errno != EINTR) {
      throw LastError("waitpid");
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this wait can block; it reaps the child, which would
      // otherwise stay a zombie. A child that ends between the last poll and the kill still counts
      // as timed out.
      waitpid(pid, &status, 0);
      return {ChildOutcome::Kind::TimedOut, static_cast<int>(spec.timeout.count())};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFSIGNALED(status)) {
    return {ChildOutcome::Kind::Signalled, WTERMSIG(status)};
  }
  return {ChildOutcome::Kind::Exited, WEXITSTATUS(status)};
}

}  // namespace harness
