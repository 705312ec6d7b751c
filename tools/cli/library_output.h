// The library writes two texts of its own to the process's standard output
// ("failed to create log file", "[Eye Pose] received"). They must never mix
// with sdq's data or JSON there, so descriptor 1, which the library writes
// to, becomes a pipe that a thread of sdq reads, and sdq prints through a
// stream of its own on the original standard output.
#pragma once

#include <cstdio>

// Where sdq prints what belongs on standard output.
std::FILE* Out();

class LibraryOutputDiversion {
 public:
  // Diverts descriptor 1. The thread says once, on standard error, when the
  // library cannot write its log, and why; other texts it drops, or passes
  // to standard error when it does not know them.
  LibraryOutputDiversion();
  // Lets the thread read what is left and ends it.
  ~LibraryOutputDiversion();
  LibraryOutputDiversion(const LibraryOutputDiversion&) = delete;
  LibraryOutputDiversion& operator=(const LibraryOutputDiversion&) = delete;
};
