#include "output.h"

#include <cmath>
#include <cstdio>

#include "diagnosis.h"

namespace {

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// JSON has no NaN or infinity.
std::string Number(double value) {
  if (!std::isfinite(value)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

}  // namespace

JsonLine& JsonLine::AddRaw(std::string_view key, const std::string& json) {
  if (!members_.empty()) members_ += ",";
  members_ += Quoted(key) + ":" + json;
  return *this;
}

JsonLine& JsonLine::Add(std::string_view key, std::string_view value) {
  return AddRaw(key, Quoted(value));
}

JsonLine& JsonLine::Add(std::string_view key, bool value) {
  return AddRaw(key, value ? "true" : "false");
}

JsonLine& JsonLine::Add(std::string_view key, double value) { return AddRaw(key, Number(value)); }

JsonLine& JsonLine::Add(std::string_view key, const std::vector<std::string>& values) {
  std::string array = "[";
  for (size_t i = 0; i < values.size(); ++i) array += (i ? "," : "") + Quoted(values[i]);
  return AddRaw(key, array + "]");
}

JsonLine& JsonLine::Add(std::string_view key, const float* values, size_t count) {
  std::string array = "[";
  for (size_t i = 0; i < count; ++i) array += (i ? "," : "") + Number(values[i]);
  return AddRaw(key, array + "]");
}

void PrintJson(const JsonLine& line) {
  std::fprintf(Out(), "%s\n", line.str().c_str());
  std::fflush(Out());
}

const char* ProtocolName(int protocol) {
  switch (protocol) {
    case SDQ_PROTOCOL_1_2:
      return "1.2";
    case SDQ_PROTOCOL_1_1:
      return "1.1";
    default:
      return "1.0";
  }
}

int Report(const GlobalOptions& global, const Failure& failure) {
  std::fprintf(stderr, "sdq: %s\n", failure.message.c_str());
  for (const std::string& hint : failure.hints) std::fprintf(stderr, "%s\n", hint.c_str());
  if (global.json) {
    PrintJson(JsonLine().Add("error", failure.message).Add("reason", ReasonName(failure.exitCode)));
  }
  return failure.exitCode;
}

int Fail(const GlobalOptions& global, int exitCode, const std::string& message) {
  return Report(global, Failure{exitCode, message, {}});
}
