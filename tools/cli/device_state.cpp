#include "device_state.h"

#include <string>
#include <vector>

#include "sensordata_quillmere.h"

namespace {

struct TrackingMode {
  int value;
  const char* name;
};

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
    if ((mask & known.value) != 0) names.emplace_back(known.name);
  }
  return names;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? "none" : text;
}

Json OrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

}  // namespace

std::optional<Failure> QueryState(Session& session, DeviceState* state) {
  // get_vr_mode answers 1 for a mode of 0 as well; only -1 means the query failed.
  if (!session.Run([&] {
        get_vr_mode(&state->vrMode);
        return state->vrMode >= 0;
      })) {
    return session.CommandFailure("the VR mode query");
  }
  if (!session.Run(
          [&] { return get_tracking_mode(&state->trackingMode, &state->supportedMask) == 0; })) {
    return session.CommandFailure("the tracking mode query");
  }
  return std::nullopt;
}

void PrintState(std::FILE* out, const Session& session, const DeviceState& state,
                const char* indent) {
  const OpenedDevice opened = session.device();
  if (!opened.device.empty()) {
    std::fprintf(out, "%sdevice          %s\n", indent, DeviceName(opened).c_str());
  } else {
    std::fprintf(out, "%sdevice          not known: %s\n", indent,
                 session.WhyNoDeviceName().c_str());
  }
  std::fprintf(out, "%sprotocol        %s%s\n", indent, ProtocolName(session.protocol()),
               session.probed() ? " (found by probing)" : "");
  std::fprintf(out, "%svr mode         %s (%d)\n", indent, state.vrMode > 0 ? "on" : "off",
               state.vrMode);
  std::fprintf(out, "%stracking mode   %s\n", indent, TrackingModeName(state.trackingMode).c_str());
  std::fprintf(out, "%ssupported modes %s\n", indent,
               Joined(SupportedModes(state.supportedMask)).c_str());
}

Json DeviceJson(const Session& session) {
  const OpenedDevice opened = session.device();
  return Json{{"backend", opened.device.empty() ? Json(nullptr) : Json(opened.backend)},
              {"device", OrNull(opened.device)},
              {"protocol", ProtocolName(session.protocol())},
              {"protocol_probed", session.probed()}};
}

Json StateJson(const Session& session, const DeviceState& state) {
  Json object = DeviceJson(session);
  object["vr_mode"] = state.vrMode;
  object["vr_mode_on"] = state.vrMode > 0;
  object["tracking_mode"] = TrackingModeName(state.trackingMode);
  object["tracking_mode_value"] = state.trackingMode;
  object["supported_modes"] = SupportedModes(state.supportedMask);
  object["supported_mask"] = state.supportedMask;
  return object;
}
