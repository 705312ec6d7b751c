// The requests an emulated device received from the host, parsed from its OUT transfers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "emulator/device.h"
#include "emulator/frames.h"

namespace harness {

// Every request in the order it arrived. A transfer that is not a well-formed frame of the
// device's protocol version fails the test.
inline std::vector<emulator::Request> ReceivedRequests(const emulator::Device& device) {
  std::vector<emulator::Request> requests;
  for (const std::vector<uint8_t>& transfer : device.OutTransfers()) {
    const auto request =
        emulator::ParseOutFrame(device.framing(), transfer.data(), transfer.size());
    if (!request) {
      ADD_FAILURE() << "the device received a malformed frame of " << transfer.size() << " bytes";
      continue;
    }
    requests.push_back(*request);
  }
  return requests;
}

// Only the command codes, for tests about what was sent rather than its payload.
inline std::vector<uint8_t> ReceivedCommands(const emulator::Device& device) {
  std::vector<uint8_t> commands;
  for (const emulator::Request& request : ReceivedRequests(device)) {
    commands.push_back(request.command);
  }
  return commands;
}

}  // namespace harness
