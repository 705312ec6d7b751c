// sdq-bench: the library measured through its exports against the floor of its transport, in
// one run. See the README's Benchmark section.
#include <sys/resource.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "figures.h"
#include "instruments.h"
#include "run.h"

namespace {

constexpr int kRaisedNice = -20;
constexpr int kCouldNotStart = 2;
constexpr char kHomeVariable[] = "SDQ_BENCH_HOME";

// The library writes its log and its raw pose files beside the executable. So that a run
// neither litters the build tree nor reads another run's files, the benchmark starts itself
// again from a directory of its own: in the first process this places a link to (or a copy of)
// the executable in a new temporary directory and executes that, and does not return; in the
// process it started it returns that directory.
std::string EnterPrivateDirectory(char** argv) {
  if (const char* home = std::getenv(kHomeVariable)) return home;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const char* temporary = std::getenv("TMPDIR");
  std::string pattern =
      std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
      "/sdq-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make " + pattern + ": " + std::strerror(errno));
  }
  const std::filesystem::path placed = std::filesystem::path(pattern) / self.filename();
  std::error_code linkError;
  std::filesystem::create_hard_link(self, placed, linkError);
  if (linkError) std::filesystem::copy_file(self, placed);
  setenv(kHomeVariable, pattern.c_str(), 1);
  // The library places its files beside the executable it finds at load, before main: so that
  // it finds this copy, no other directory may stand in.
  unsetenv("SDQ_EXE_DIR");
  execv(placed.c_str(), argv);
  const int cause = errno;
  std::filesystem::remove_all(pattern);
  throw std::runtime_error("cannot run " + placed.string() + ": " + std::strerror(cause));
}

int Run(int argc, char** argv) {
  using namespace bench;
  CLI::App app{
      "Measures SensorDataQuillmere through its exports against the floor of its transport, "
      "over the device emulator. Exits 0 when every figure was measured and every target met, "
      "1 when a figure could not be measured, 2 when it could not start, 3 when a target was "
      "missed (never with --quick)."};
  bool quick = false;
  unsigned poseHz = 0;
  uint64_t latencyPoses = 0;
  std::vector<std::string> only;
  app.add_flag("--quick", quick,
               "A smoke run of a few seconds: every figure, few samples, no verdict in the exit "
               "status");
  CLI::Option* rate =
      app.add_option("--pose-hz", poseHz,
                     "Rate of the latency stream's poses on each side, and of its IMU samples")
          ->check(CLI::Range(100u, 20000u));
  // Pose numbers travel as floats, exact up to 2^24 over both sides.
  CLI::Option* poses =
      app.add_option("--latency-poses", latencyPoses, "Poses measured on each side")
          ->check(CLI::Range(uint64_t{100}, uint64_t{5000000}));
  app.add_option("--only", only, "Measure only these groups of figures (to profile them)")
      ->check(CLI::IsMember(FigureGroups()));
  CLI11_PARSE(app, argc, argv);

  std::string home;
  try {
    home = EnterPrivateDirectory(argv);
  } catch (const std::exception& error) {
    std::cerr << "sdq-bench: " << error.what() << "\n";
    return kCouldNotStart;
  }
  Plan plan = quick ? Plan::Quick() : Plan::Full();
  plan.home = home;
  if (rate->count() > 0) plan.poseHz = poseHz;
  if (poses->count() > 0) plan.latencyPoses = latencyPoses;

  // Every thread made from here on inherits the priority, the emulator's included: the
  // machine's other load then disturbs both sides less.
  const bool raised = setpriority(PRIO_PROCESS, 0, kRaisedNice) == 0;
  const Conditions conditions = Conditions::Now(raised);
  const uint64_t startNs = NowNs();
  std::vector<std::string> failures;
  if (!allocations::HookWorks()) {
    failures.emplace_back("allocations: the counting hook is not in place");
  }
  const Results results = MeasureAll(plan, only, &failures);
  Report report = Describe(plan, conditions, results, std::move(failures));
  Figure seconds;
  seconds.key = "run_seconds";
  seconds.library = static_cast<double>(NowNs() - startNs) / kNsPerSecond;
  seconds.inTable = false;
  report.figures.push_back(seconds);
  report.PrintTable(std::cout);
  std::cout << "\n";
  report.PrintJson(std::cout);
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return report.ExitStatus(!quick);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "sdq-bench: " << error.what() << "\n";
    return kCouldNotStart;
  }
}
