#include "phases.h"

namespace bench {

Plan Plan::Full() {
  Plan plan;
  plan.rounds = 4;
  plan.poseHz = 2000;
  plan.latencyPoses = 60000;
  plan.recordingPoses = 30000;
  plan.warmUpSeconds = 0.25;
  plan.floodSeconds = 2.0;
  plan.roundTripSeconds = 2.0;
  plan.idleSeconds = 3.0;
  plan.floorIdleSeconds = 1.0;
  plan.silentSeconds = 5.0;
  plan.stormSeconds = 3.0;
  plan.floorStormSeconds = 0.5;
  plan.burstErrors = {20, 50};
  plan.burstRepeats = 2;
  return plan;
}

Plan Plan::Quick() {
  Plan plan;
  plan.rounds = 2;
  plan.poseHz = 2000;
  plan.latencyPoses = 1000;
  plan.recordingPoses = 500;
  plan.warmUpSeconds = 0.1;
  plan.floodSeconds = 0.2;
  plan.roundTripSeconds = 0.2;
  plan.idleSeconds = 0.2;
  plan.floorIdleSeconds = 0.1;
  plan.silentSeconds = 0.2;
  plan.stormSeconds = 0.3;
  plan.floorStormSeconds = 0.1;
  // Short bursts: each error may cost a pause of the read back-off.
  plan.burstErrors = {5, 10};
  plan.burstRepeats = 1;
  return plan;
}

std::string Plan::DeviceDirectory(Side side) const {
  return home + (side == Side::kLibrary ? "/library-device" : "/floor-device");
}

// The library writes its log beside the executable, which runs from home.
std::string Plan::LogPath() const { return home + "/log_SensorData.txt"; }

}  // namespace bench
