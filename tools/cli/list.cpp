// sdq list: every device the library can reach, each opened in turn, and what it reports.
#include <cstdio>
#include <string>

#include "commands.h"
#include "device_places.h"
#include "device_state.h"
#include "library_files.h"
#include "output.h"
#include "sensordata_quillmere.h"
#include "session.h"

namespace {

// More than anyone attaches; a bound on a list that would not end.
constexpr int kMostDevices = 64;

struct BlobSizes {
  int32_t sdk = -1;
  int32_t calibration = -1;
};

// -1 where the device has no such blob or the query failed.
BlobSizes AskBlobSizes(Session& session) {
  BlobSizes sizes;
  if (!session.Run([&] { return get_sdk_config(&sizes.sdk, nullptr) == 0; })) sizes.sdk = -1;
  if (!session.Run(
          [&] { return get_tracking_camera_calibration(&sizes.calibration, nullptr) == 0; })) {
    sizes.calibration = -1;
  }
  return sizes;
}

std::string Bytes(int32_t size) { return size < 0 ? "none" : std::to_string(size) + " bytes"; }

std::string Heading(const DeviceChoice& choice, int index) {
  if (!choice.byIndex) return "device (the first listed: the only one the library reaches)";
  return choice.backend + " " + std::to_string(index) + " (SDQ_BACKEND=" + choice.backend +
         " SDQ_DEVICE_INDEX=" + std::to_string(index) + ")";
}

// One device: its entry in the JSON list, or its lines.
Json Describe(const GlobalOptions& global, const DeviceChoice& choice, int index,
              Session& session) {
  Json entry;
  if (choice.byIndex) entry = Json{{"backend", choice.backend}, {"index", index}};
  if (!global.json) std::fprintf(Out(), "%s\n", Heading(choice, index).c_str());
  DeviceState state;
  std::optional<Failure> failure;
  if (!session.open()) {
    failure = session.OpeningFailure();
  } else {
    failure = QueryState(session, &state);
  }
  if (failure) {
    const OpenedDevice opened = session.device();
    entry["device"] = opened.device;
    entry["error"] = failure->message;
    entry["reason"] = ReasonName(failure->exitCode);
    if (!global.json) {
      std::fprintf(Out(), "  device          %s\n  %s\n", DeviceName(opened).c_str(),
                   failure->message.c_str());
    }
    return entry;
  }
  const BlobSizes sizes = AskBlobSizes(session);
  entry.update(StateJson(session, state));
  entry["sdk_config_bytes"] = sizes.sdk;
  entry["calibration_bytes"] = sizes.calibration;
  if (!global.json) {
    PrintState(Out(), session, state, "  ");
    std::fprintf(Out(), "  blobs           SDK configuration %s, calibration %s\n",
                 Bytes(sizes.sdk).c_str(), Bytes(sizes.calibration).c_str());
  }
  return entry;
}

}  // namespace

int RunList(const GlobalOptions& global) {
  if (!global.log) {
    return Fail(global, kExitUsage, "list needs the library's log, which names each device");
  }
  // Told as the user's environment has it, before the list chooses backends one by one.
  const Failure nothing = NoDevice();
  Json devices = Json::array();
  for (const DeviceChoice& choice : DeviceLists()) {
    for (int index = 0; index < kMostDevices; ++index) {
      Choose(choice, index);
      Session session(global);
      if (session.device().device.empty()) {
        // The end of this backend's list, or a log that names nothing.
        if (!session.open() && session.OpeningFailure().exitCode == kExitNoDevice) break;
        return Fail(global, kExitFailure,
                    "list needs the library's log, which names each device, and " +
                        session.WhyNoDeviceName() + ": " + LibraryLogPath().string());
      }
      devices.push_back(Describe(global, choice, index, session));
      if (!choice.byIndex) break;
    }
  }
  if (devices.empty()) return Report(global, nothing);
  if (global.json) PrintJson(Json{{"devices", devices}});
  return kExitOk;
}
