#pragma once

// The exit codes of the exit host: it got as far as streaming and then ended as it meant to, or
// it never got that far.
inline constexpr int kExitHostCode = 37;
inline constexpr int kExitHostSetupFailed = 2;
