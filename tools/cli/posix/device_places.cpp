// Where the Linux library looks: the emulator's device directory, then the USB bus, or the one
// SDQ_BACKEND names; SDQ_DEVICE_INDEX takes the n-th device of that list.
#include "tools/cli/device_places.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tools/cli/commands.h"
#include "tools/cli/system.h"

namespace {

// Works out from the environment where the library will look for a device, words the messages
// about it, and steers the library to one device. The environment is the shared state: Choose
// overwrites SDQ_BACKEND, which the other functions read afresh on each call. After a Choose they
// therefore answer for that backend alone, and DeviceLists has to be called before it to give both
// lists.
constexpr char kDeviceClass[] = "{951EBE09-D2F6-4218-8D81-9092E07F668C}";
constexpr char kUdevHint[] = "  (a headset on USB: README, \"A real headset on Linux\")";

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The library's device directory, by the rule the header states.
std::string DeviceDirectory() {
  // An empty variable counts as unset here and in the next step.
  if (std::string chosen = Variable("SDQ_DEVICE_DIR"); !chosen.empty()) return chosen;
  if (std::string runtime = Variable("XDG_RUNTIME_DIR"); !runtime.empty()) {
    // With XDG_RUNTIME_DIR=/run/user/1000 this is /run/user/1000/sensordata-quillmere/ and the
    // class name.
    return runtime + "/sensordata-quillmere/" + kDeviceClass;
  }
  // /tmp is shared, so the user id keeps users apart: user 1000 gets
  // /tmp/sensordata-quillmere-1000/.
  return "/tmp/sensordata-quillmere-" + std::to_string(getuid()) + "/" + kDeviceClass;
}

// SDQ_BACKEND: "emulator", "libusb", or empty for both (the emulator's where its directory
// holds a device).
std::string ChosenBackend() { return Variable("SDQ_BACKEND"); }

// A directory that is missing or cannot be opened counts as empty.
bool DirectoryHasEntries(const std::string& path) {
  DIR* listing = opendir(path.c_str());
  if (listing == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      found = true;
      break;
    }
  }
  closedir(listing);
  return found;
}

}  // namespace

// `join` links the two places when no single backend is chosen: "or" gives "in DIR or on the USB
// bus".
std::string DeviceSearchPlace(const char* join) {
  const std::string backend = ChosenBackend();
  if (backend == "emulator") return "in " + DeviceDirectory();
  if (backend == "libusb") return "on the USB bus";
  return "in " + DeviceDirectory() + " " + join + " on the USB bus";
}

Failure NoDevice() {
  const std::string backend = ChosenBackend();
  if (!backend.empty() && backend != "emulator" && backend != "libusb") {
    return {kExitNoDevice,
            "no tracking device found: SDQ_BACKEND=" + backend + " names no backend",
            {"  it takes emulator or libusb, or stays unset for both"}};
  }
  Failure failure{kExitNoDevice, "no tracking device found " + DeviceSearchPlace("or"), {}};
  // With no backend chosen, both this block and the next one add their hints.
  if (backend != "libusb") {
    if (std::getenv("SDQ_DEVICE_DIR") != nullptr) {
      failure.hints.emplace_back("  start one there: sdq-emulator --dir \"$SDQ_DEVICE_DIR\" &");
    } else {
      failure.hints.emplace_back("  start the emulator: sdq-emulator &");
      failure.hints.emplace_back(
          "  (an emulator given --dir DIR is found with SDQ_DEVICE_DIR=DIR)");
    }
  }
  if (backend != "emulator") {
    failure.hints.emplace_back("  is the headset plugged in? lsusb lists it");
    failure.hints.emplace_back(kUdevHint);
  }
  return failure;
}

// False does not mean that a device is there: for USB, or with both backends in play, this
// function cannot tell.
bool NothingListed() {
  return ChosenBackend() == "emulator" && !DirectoryHasEntries(DeviceDirectory());
}

// A device without a known name cannot be looked up, so it is taken to be still there.
bool StillListed(const OpenedDevice& device) {
  if (device.device.empty()) return true;
  struct stat entry {};
  return lstat(device.device.c_str(), &entry) == 0;
}

std::vector<DeviceChoice> DeviceLists() {
  const std::string backend = ChosenBackend();
  if (!backend.empty()) return {{backend, true}};
  return {{"emulator", true}, {"libusb", true}};
}

void Choose(const DeviceChoice& choice, int index) {
  sys::SetEnvironment("SDQ_BACKEND", choice.backend.c_str());
  sys::SetEnvironment("SDQ_DEVICE_INDEX", std::to_string(index).c_str());
}
