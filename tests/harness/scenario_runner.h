// Runs every selected test of an executable in a fresh process and a fresh directory.
//
// The library keeps one static sensor object whose counters are never reset and writes its log
// beside the executable, deleting it at load. So each test gets a directory of its own holding a
// link to the test executable, and runs there as a child process; its log file is its own, and
// tests of several executables may run in parallel.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace harness {

// Set in a child: the directory it runs in, which also holds its executable.
inline constexpr char kScenarioDirVariable[] = "SDQ_SCENARIO_DIR";
// Optional: where the runner makes the scenario directories (default: the system's temp directory).
inline constexpr char kScenarioRootVariable[] = "SDQ_SCENARIO_ROOT";
// Optional: seconds a child may run before it is killed and counted as failed (default 120).
inline constexpr char kScenarioTimeoutVariable[] = "SDQ_SCENARIO_TIMEOUT";

bool IsScenarioChild();

// The child's directory. Throws when the process is not a scenario child.
std::filesystem::path ScenarioDirectory();

// Parent mode: lists the tests that the gtest flags select, runs each one in a child, and prints
// "N passed, N failed". `arguments` are the command-line arguments as given, without argv[0].
// Returns the process exit code.
int RunEachTestInOwnProcess(const std::vector<std::string>& arguments);

// main() of an executable whose tests each need a process of their own: a child (or a listing)
// runs its tests, the parent runs each selected test in a child.
int ScenarioMain(int argc, char** argv);

}  // namespace harness
