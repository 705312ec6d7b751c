// sdq record --report: the recording drawn by sdq-report, the Python report tool, run as a
// child process.
#pragma once

#include <filesystem>

// Runs the sdq-report beside sdq (`sdqDirectory`), else the first one on PATH, to draw
// `recording` into a PNG beside it, whose path it stores in *report. False when no report was
// made; what went wrong has been said on standard error.
bool MakeReport(const std::filesystem::path& recording, const std::filesystem::path& sdqDirectory,
                std::filesystem::path* report);
