#pragma once

namespace bench {

// The two sides of every comparison.
enum class Side { kFloor, kLibrary };

}  // namespace bench
