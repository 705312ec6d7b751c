#pragma once

// The exit codes of the exit host: it got as far as streaming and then ended as it meant to, it
// never got that far, or the library's tear-down at exit went on while release() still ran.
inline constexpr int kExitHostCode = 37;
inline constexpr int kExitHostSetupFailed = 2;
inline constexpr int kExitHostTornDownUnderRelease = 3;
