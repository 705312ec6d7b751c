// What sdq and sdq-emulator share on their command lines: how a mistake is
// reported (one line, exit status kExitUsage), the help's width, and the
// check of a duration in seconds.
#pragma once

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tools {

// Every command-line mistake, in both tools (sysexits' EX_USAGE).
constexpr int kExitUsage = 64;

// A week (604800 s): long enough for any soak, short enough to catch a slip
// of the exponent.
constexpr double kLongestSeconds = 7 * 24 * 3600.0;

// Keeps --help within 80 columns.
inline void FitHelpTo80Columns(CLI::App& app) { app.get_formatter()->column_width(26); }

// A duration in seconds: a finite number above 0 (or 0 itself where
// `zeroAllowed`) and at most kLongestSeconds.
inline CLI::Validator Seconds(bool zeroAllowed) {
  return {[zeroAllowed](std::string& text) -> std::string {
            errno = 0;
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            const bool number = !text.empty() && end != nullptr && *end == '\0' && errno == 0 &&
                                std::isfinite(value);
            if (number && (value > 0 || (zeroAllowed && value == 0)) && value <= kLongestSeconds) {
              return {};
            }
            const std::string longest = std::to_string(static_cast<long>(kLongestSeconds));
            return "'" + text + "' is not a number of seconds in " +
                   (zeroAllowed ? "0 <= " : "0 < ") + "S <= " + longest;
          },
          ""};
}

// Parses the command line. Help and --version print and give 0; a mistake
// prints one line and gives kExitUsage. -1: go on.
inline int ParseCommandLine(CLI::App& app, const char* tool, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ValidationError& error) {
    // Says what is wrong with the value and what it should be.
    std::fprintf(stderr, "%s: %s\n", tool, error.what());
    return kExitUsage;
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);
    std::fprintf(stderr, "%s: %s; see %s --help\n", tool, error.what(), tool);
    return kExitUsage;
  }
  return -1;
}

}  // namespace tools
