// The note the POSIX seam keeps for DiscoveryNote: cleared by each listing,
// written by the backend that passed a place over.
#pragma once

#include <string>

namespace platform {

// Sets this thread's note, cut to fit; an empty text clears it.
void SetDiscoveryNote(const std::string& text);

}  // namespace platform
