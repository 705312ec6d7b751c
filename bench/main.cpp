// sdq-bench: the library measured through its exports against the floor of
// its transport, in one run. See the README's Benchmark section.
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "allocation_counter.h"
#include "clocks.h"
#include "figures.h"
#include "measurement_run.h"
#include "private_directory.h"
#include "wait.h"

namespace {

constexpr int kRaisedNice = -20;

int Run(int argc, char** argv) {
  using namespace bench;
  CLI::App app{
      "Measures SensorDataQuillmere through its exports against the floor of its transport, "
      "over the device emulator."};
  bool quick = false;
  unsigned poseHz = 0;
  uint64_t latencyPoses = 0;
  std::vector<std::string> only;
  app.add_flag("--quick", quick, "A smoke run of a few seconds: every figure, few samples");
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
    return 2;
  }
  Plan plan = quick ? Plan::Quick() : Plan::Full();
  plan.home = home;
  if (rate->count() > 0) plan.poseHz = poseHz;
  if (poses->count() > 0) plan.latencyPoses = latencyPoses;

  // Every thread made from here on inherits the priority, the emulator's
  // included: the machine's other load then disturbs both sides less.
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
  RemovePrivateDirectory(home);
  return report.failures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "sdq-bench: " << error.what() << "\n";
    return 2;
  }
}
