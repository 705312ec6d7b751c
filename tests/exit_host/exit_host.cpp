// A host that ends its process while the library streams, without calling release(), in the way
// its argument names:
//   return            main() returns
//   free-library      the library is unloaded first, then main() returns
//   exit-in-callback  a pose callback calls exit()
//   exit-in-thread    another host thread calls exit() while main() waits
//   command-waiting   main() returns while another thread waits for a command's answer
// The process must end, with kExitHostCode, whatever the library's threads were doing.
#include "exit_host.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "harness/device_publication.h"
#include "harness/emulated_devices.h"
#include "harness/environment.h"
#include "harness/library.h"
#include "harness/wait.h"

namespace {

// Poses that must have arrived before the host ends: the reader is then surely in its loop.
constexpr int kPosesFirst = 10;

std::atomic<int> g_poses{0};
std::atomic<bool> g_exitInCallback{false};

void SDQ_CALL OnPose(int32_t, const float*, const float*, const float (*)[3], double, double,
                     void*) {
  if (++g_poses >= kPosesFirst && g_exitInCallback.load()) {
    std::exit(kExitHostCode);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string how = argc > 1 ? argv[1] : "";
  g_exitInCallback = how == "exit-in-callback";

  // Never destroyed: the device stays plugged in while the process ends under the library.
  auto* const device = new emulator::Device(
      harness::DeviceOptions(emulator::Framing::V1_2, /*poseHz=*/500, /*imuHz=*/1000));
  const std::filesystem::path devices = std::filesystem::current_path() / "devices";
  std::filesystem::create_directories(devices);
  harness::SetEnvironmentVariable(harness::kDeviceDirVariable, devices.string());
  new harness::DevicePublication(*device, devices, "device0");
  auto* const library = new harness::Library();
  library->Load();
  const harness::Api& api = library->api();

  api.register_pose_callback(&OnPose, nullptr);
  if (api.initial(2, 1) != 0 || api.start() != 0) {
    return kExitHostSetupFailed;
  }
  if (g_exitInCallback) {
    // A callback ends the process; outliving this wait is the failure.
    std::this_thread::sleep_for(harness::kGenerousWait);
    return kExitHostSetupFailed;
  }
  if (!harness::WaitUntil([] { return g_poses.load() >= kPosesFirst; })) {
    return kExitHostSetupFailed;
  }

  if (how == "exit-in-thread") {
    std::thread([] { std::exit(kExitHostCode); }).detach();
    std::this_thread::sleep_for(harness::kGenerousWait);
    return kExitHostSetupFailed;
  }
  if (how == "free-library") {
    library->Unload();
  } else if (how == "command-waiting") {
    const size_t sent = device->OutTransfers().size();
    device->SetAnswering(false);
    std::thread([&api] {
      int mode = 0;
      api.get_vr_mode(&mode);
    }).detach();
    if (!device->WaitForOutTransfers(sent + 1, harness::kGenerousWait)) {
      return kExitHostSetupFailed;
    }
  }
  return kExitHostCode;
}
