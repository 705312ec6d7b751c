// Printing shared by the commands. With --json every command prints exactly
// one JSON object, on one line of standard output; messages for people go to
// standard error, and every line of text fits 80 columns.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "commands.h"
#include "library_output.h"

struct Failure;

// Members in the order they are added.
using Json = nlohmann::ordered_json;

// A float as the short decimal it stands for, not the tail its widening to a double adds
// (0.025f, not 0.02500000037252903); NaN and infinities become null.
Json JsonNumber(float value);
// A measured double to nine significant digits (500.3, not 500.29999999999995).
Json JsonNumber(double value);
Json JsonNumbers(const float* values, size_t count);

void PrintJson(const Json& object);

// True once standard output's reader has gone (sdq ... | head): what sdq started must still
// be stopped, and nothing more is printed.
bool OutputClosed();

const char* ProtocolName(int protocol);

// Tells the user why the command failed, and what to do, on standard error;
// with --json also prints {"error": message, "reason": ...}. Returns the
// failure's exit status.
int Report(const GlobalOptions& global, const Failure& failure);
int Fail(const GlobalOptions& global, int exitCode, const std::string& message);
