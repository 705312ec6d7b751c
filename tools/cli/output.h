// Printing shared by the commands. With --json every command prints exactly
// one JSON object, on one line of standard output; messages for people go to
// standard error, and every line of text fits 80 columns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "commands.h"
#include "library_output.h"

struct Failure;

class JsonLine {
 public:
  JsonLine& Add(std::string_view key, std::string_view value);
  // Without it a string literal would pick the bool overload.
  JsonLine& Add(std::string_view key, const char* value) {
    return Add(key, std::string_view(value));
  }
  JsonLine& Add(std::string_view key, bool value);
  JsonLine& Add(std::string_view key, double value);
  template <typename Int,
            std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool>, int> = 0>
  JsonLine& Add(std::string_view key, Int value) {
    return AddRaw(key, std::to_string(value));
  }
  JsonLine& Add(std::string_view key, const std::vector<std::string>& values);
  JsonLine& Add(std::string_view key, const float* values, size_t count);

  std::string str() const { return "{" + members_ + "}"; }

 private:
  JsonLine& AddRaw(std::string_view key, const std::string& json);

  std::string members_;
};

void PrintJson(const JsonLine& line);

const char* ProtocolName(int protocol);

// Tells the user why the command failed, and what to do, on standard error;
// with --json also prints {"error": message, "reason": ...}. Returns the
// failure's exit status.
int Report(const GlobalOptions& global, const Failure& failure);
int Fail(const GlobalOptions& global, int exitCode, const std::string& message);
