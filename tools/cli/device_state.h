// What a device reports about itself, for `status` and `list`: its VR mode, tracking mode and
// supported tracking modes, with the device and protocol version the session opened.
#pragma once

#include <cstdio>
#include <optional>

#include "diagnosis.h"
#include "output.h"
#include "session.h"

struct DeviceState {
  int vrMode = -1;
  int trackingMode = 0;
  int supportedMask = 0;
};

// Asks the device; the failure when a query fails.
std::optional<Failure> QueryState(Session& session, DeviceState* state);

// The lines of `sdq status`, each begun with `indent`.
void PrintState(std::FILE* out, const Session& session, const DeviceState& state,
                const char* indent);
Json StateJson(const Session& session, const DeviceState& state);

// The device and protocol lines alone, for a device that could be opened but not asked.
Json DeviceJson(const Session& session);
