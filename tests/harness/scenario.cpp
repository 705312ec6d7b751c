/*
 * Lays out the fixture's log, devices and work directory under the scenario directory.
 * ScenarioDirectory() throws outside a scenario child, so the fixture cannot be constructed there.
 */
#include "harness/scenario.h"

#include "harness/scenario_runner.h"

namespace harness {

Scenario::Scenario()
    : directory_(ScenarioDirectory()),
      log_(directory_ / kLogFileName),
      devices_(directory_ / "devices") {
  std::filesystem::create_directories(directory_ / "work");
}

// Only builds the path; nothing is created under that name.
std::filesystem::path Scenario::WorkPath(const std::string& name) const {
  return directory_ / "work" / name;
}

emulator::Device& Scenario::AddDevice(const emulator::Options& options, const std::string& name) {
  return devices_.Add(options, name);
}

std::string Scenario::DevicePath(const std::string& name) const { return devices_.PathOf(name); }

}  // namespace harness
