// A host that ends its process while the library streams, without calling release(), in the way
// its argument names:
//   return            main() returns
//   free-library      the library is unloaded first, then main() returns
//   exit-in-callback  a pose callback calls exit()
//   exit-in-thread    another host thread calls exit() while main() waits
//   command-waiting   main() returns while another thread waits for a command's answer
//   exit-in-release   main() calls exit() while another thread is inside release()
// The process must end, with kExitHostCode, whatever the library's threads were doing.
#include "exit_host.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "harness/device_publication.h"
#include "harness/emulated_devices.h"
#include "harness/environment.h"
#include "harness/library.h"
#include "harness/log_file.h"
#include "harness/wait.h"

namespace {

// Poses that must have arrived before the host ends: the reader is then surely in its loop.
constexpr int kPosesFirst = 10;

// How long a held callback goes on once exit() has begun: the exit's tear-down reaches the
// closing in far less, so the reader ends while both it and release() wait for it.
constexpr std::chrono::milliseconds kHeldAfterExit(200);

std::atomic<int> g_poses{0};
std::atomic<bool> g_exitInCallback{false};
std::atomic<bool> g_holdCallback{false};
std::atomic<bool> g_callbackHeld{false};
std::atomic<bool> g_exitBegun{false};

void MarkExitBegun() { g_exitBegun = true; }

harness::LogFile HostLog() {
  return harness::LogFile(std::filesystem::current_path() / harness::kLogFileName);
}

#ifndef _WIN32
// Whether the log holds `text`, with nothing but the C library: the harness's statics are gone
// when this runs at exit.
bool LogHolds(const char* text) {
  std::FILE* log = std::fopen(harness::kLogFileName, "r");
  if (log == nullptr) return false;
  char line[1024];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, log) != nullptr) {
    found = std::strstr(line, text) != nullptr;
  }
  std::fclose(log);
  return found;
}

// Registered before the library is loaded, so it runs after the library's statics are torn down
// (on POSIX, where exit() leaves the other threads running through the tear-down).
// By then release() must have ended; if not, it is left to finish (and to meet what the tear-down
// freed) before the process ends.
void CheckReleaseEndedFirst() {
  constexpr char kReleaseEnded[] = "Exit from release";
  if (!g_exitBegun.load() || LogHolds(kReleaseEnded)) {
    return;
  }
  for (int polls = 0; polls < 10000 && !LogHolds(kReleaseEnded); ++polls) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::_Exit(kExitHostTornDownUnderRelease);
}
#endif

// Keeps the reader in a callback, and so release() in its wait for the reader, until exit() has
// begun.
void HoldTheReader() {
  g_callbackHeld = true;
  while (!g_exitBegun.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(kHeldAfterExit);
}

void SDQ_CALL OnPose(int32_t, const float*, const float*, const float (*)[3], double, double,
                     void*) {
  if (++g_poses < kPosesFirst) {
    return;
  }
  if (g_exitInCallback.load()) {
    std::exit(kExitHostCode);
  }
  if (g_holdCallback.exchange(false)) {
    HoldTheReader();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string how = argc > 1 ? argv[1] : "";
  g_exitInCallback = how == "exit-in-callback";

#ifndef _WIN32
  // On Windows the system ends the other threads before the library is torn down.
  std::atexit(&CheckReleaseEndedFirst);
#endif
  // Never destroyed: the device stays plugged in while the process ends under the library.
  auto* const device = new emulator::Device(
      harness::DeviceOptions(emulator::Framing::V1_2, /*poseHz=*/500, /*imuHz=*/1000));
  const std::filesystem::path devices = std::filesystem::current_path() / "devices";
  std::filesystem::create_directories(devices);
  std::filesystem::permissions(devices, std::filesystem::perms::owner_all);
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
    return kExitHostCode;
  }
  if (how == "command-waiting") {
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
  if (how == "exit-in-release") {
    g_holdCallback = true;
    if (!harness::WaitUntil([] { return g_callbackHeld.load(); })) {
      return kExitHostSetupFailed;
    }
    std::thread([&api] { api.release(); }).detach();
    if (!HostLog().WaitFor("Enter release")) {
      return kExitHostSetupFailed;
    }
    // Registered after the library's statics, so it runs before their tear-down.
    std::atexit(&MarkExitBegun);
    std::exit(kExitHostCode);
  }
  return kExitHostCode;
}
