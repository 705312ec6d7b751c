/*
 * Prints one snapshot of the opened device, as a JSON line or as aligned text. Two queries run in
 * turn through one Session, and the first to fail ends the command with its own exit status, so
 * the snapshot is printed only once both have answered. One table of modes gives both the name of
 * the current mode and the list decoded from the support mask.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "device_log.h"
#include "output.h"
#include "sensordata_quillmere.h"
#include "session.h"

namespace {

struct TrackingMode {
  int value;
  const char* name;
};

// Each value is compared whole with the current mode but as a bit with the support mask. Supported
// modes are listed in this order.
constexpr TrackingMode kTrackingModes[] = {
    {SDQ_TRACKING_ROTATIONAL, "rotational"},
    {SDQ_TRACKING_POSITIONAL, "positional"},
    {SDQ_TRACKING_ROTATIONAL_MAG, "rotational_mag"},
};

std::string TrackingModeName(int mode) {
  for (const TrackingMode& known : kTrackingModes) {
    if (known.value == mode) return known.name;
  }
  return "unknown";
}

std::vector<std::string> SupportedModes(int mask) {
  std::vector<std::string> names;
  for (const TrackingMode& known : kTrackingModes) {
    // Bits without an entry in the table are dropped here; the JSON output carries the raw mask as
    // well.
    if ((mask & known.value) != 0) names.emplace_back(known.name);
  }
  return names;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? "none" : text;
}

}  // namespace

int RunStatus(const GlobalOptions& global) {
  Session session(global);
  if (!session.open()) return session.ReportOpeningFailure();

  // get_vr_mode answers 1 for a mode of 0 as well; only -1 means the query failed.
  int vrMode = -1;
  // Starting from -1 makes a query that stores nothing count as failed too.
  if (!session.Run([&] {
        get_vr_mode(&vrMode);
        return vrMode >= 0;
      })) {
    return session.ReportCommandFailure("the VR mode query");
  }
  int trackingMode = 0;
  int supportedMask = 0;
  // Here the return value decides, so both numbers are used only after a 0.
  if (!session.Run([&] { return get_tracking_mode(&trackingMode, &supportedMask) == 0; })) {
    return session.ReportCommandFailure("the tracking mode query");
  }

  const std::vector<std::string> supported = SupportedModes(supportedMask);
  const OpenedDevice opened = ReadOpenedDevice();  // empty with --no-log
  if (global.json) {
    PrintJson(JsonLine()
                  .Add("backend", opened.backend)
                  .Add("device", opened.device)
                  .Add("protocol", ProtocolName(global.protocol))
                  .Add("vr_mode", vrMode)
                  .Add("vr_mode_on", vrMode > 0)
                  .Add("tracking_mode", TrackingModeName(trackingMode))
                  .Add("tracking_mode_value", trackingMode)
                  .Add("supported_modes", supported)
                  .Add("supported_mask", supportedMask));
  } else {
    if (!opened.backend.empty()) {
      std::fprintf(Out(), "device          %s %s\n", opened.backend.c_str(), opened.device.c_str());
    }
    std::fprintf(Out(), "protocol        %s\n", ProtocolName(global.protocol));
    std::fprintf(Out(), "vr mode         %s (%d)\n", vrMode > 0 ? "on" : "off", vrMode);
    std::fprintf(Out(), "tracking mode   %s\n", TrackingModeName(trackingMode).c_str());
    std::fprintf(Out(), "supported modes %s\n", Joined(supported).c_str());
  }
  return kExitOk;
}
