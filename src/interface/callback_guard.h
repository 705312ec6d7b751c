// Exports that would wait for the reader thread must not run on it: a pose
// or IMU callback runs there, and nothing is read while it runs, so a
// command's answer never comes and the closing would wait for itself.
#pragma once

// True, with the refusal logged, when called on the reader thread.
bool RefusedInCallback(const char* exportName);
