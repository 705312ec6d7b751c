// The frame that carries a CommandRequest to the device, per protocol version.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/command_message.h"
#include "protocol/frame_layout.h"

constexpr size_t kOutgoingFrameCapacity = kFrameSize1_1;

// Fills `frame` and returns its length: 272 bytes for 1.2, 1008 for 1.1, the
// bare 258-byte request otherwise.
size_t BuildOutgoingFrame(int32_t protocolVersion, const CommandRequest& request,
                          uint8_t (&frame)[kOutgoingFrameCapacity]);
