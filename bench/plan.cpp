#include "phases.h"

namespace bench {

Plan Plan::Full() {
  Plan plan;
  plan.rounds = 4;
  plan.poseHz = 2000;
  plan.latencyPoses = 100000;
  plan.recordingPoses = 50000;
  plan.warmUpSeconds = 0.25;
  plan.floodSeconds = 2.0;
  plan.roundTripSeconds = 2.0;
  plan.idleSeconds = 5.0;
  plan.floorIdleSeconds = 2.0;
  plan.stormSeconds = 3.0;
  plan.floorStormSeconds = 0.5;
  return plan;
}

Plan Plan::Quick() {
  Plan plan;
  plan.rounds = 2;
  plan.poseHz = 2000;
  plan.latencyPoses = 1000;
  plan.recordingPoses = 1000;
  plan.warmUpSeconds = 0.1;
  plan.floodSeconds = 0.4;
  plan.roundTripSeconds = 0.4;
  plan.idleSeconds = 0.5;
  plan.floorIdleSeconds = 0.2;
  plan.stormSeconds = 0.5;
  plan.floorStormSeconds = 0.1;
  return plan;
}

std::string Plan::DeviceDirectory(Side side) const {
  return home + (side == Side::kLibrary ? "/library-device" : "/floor-device");
}

// The library writes its log beside the executable, which runs from home.
std::string Plan::LogPath() const { return home + "/log_SensorData.txt"; }

}  // namespace bench
