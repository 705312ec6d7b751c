// The operating-system side of the scenario runner: placing the executable, running a child.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace harness {

struct ChildOutcome {
  enum class Kind { Exited, Signalled, TimedOut, NotStarted };
  Kind kind = Kind::NotStarted;
  // Exit code, signal number, seconds allowed, or the error that kept it from starting.
  int code = 0;

  bool passed() const { return kind == Kind::Exited && code == 0; }
  std::string Describe() const;
};

std::filesystem::path CurrentExecutable();

// A new, empty directory below `parent` whose name starts with `prefix`.
std::filesystem::path MakeUniqueDirectory(const std::filesystem::path& parent,
                                          const std::string& prefix);

// Hard-links `from` to `to`, or copies it where a link is not possible (another file system).
void PlaceExecutable(const std::filesystem::path& from, const std::filesystem::path& to);

struct ChildSpec {
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // without argv[0]
  std::filesystem::path workingDirectory;
  std::string variable;  // one environment variable set for the child, besides the inherited ones
  std::string value;
  std::chrono::seconds timeout;
};

// Runs the child with the parent's standard output and error, and waits for it; a child that
// outlives the time-out is killed.
ChildOutcome RunChild(const ChildSpec& spec);

}  // namespace harness
