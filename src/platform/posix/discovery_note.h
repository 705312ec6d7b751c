// The note the POSIX seam keeps for DiscoveryNote: cleared by each listing,
// written by the backend that passed a place over.
#pragma once

#include <string>

namespace platform {

std::string& DiscoveryNoteSlot();

}  // namespace platform
