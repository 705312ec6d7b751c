/*
 * Builds the JSON lines and the error text that the commands share. The Add overloads turn values
 * into JSON text for AddRaw, which joins the members, and str adds the braces. PrintJson writes
 * through Out rather than stdout, because descriptor 1 may be diverted. Report sends the message
 * and hints to standard error and, with --json, an object without the hints to standard output.
 */
#include "output.h"

#include <cmath>
#include <cstdio>
#include <sstream>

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
  // Nine significant digits are enough to tell any two floats apart: 0.1f, widened to double,
  // prints as 0.100000001.
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

}  // namespace

// `json` goes in unchecked, so it has to be valid JSON already; only the key is quoted here.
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

// "sdq: " and the message, broken at spaces into lines of at most 80 columns,
// the later ones indented (a longer word, such as a path, stands on a line of
// its own).
void PrintWrapped(const std::string& message) {
  constexpr size_t kColumns = 80;
  std::istringstream words(message);
  std::string line = "sdq:";
  bool hasWord = false;
  for (std::string word; words >> word;) {
    // The 1 is the space before the word: 70 columns and a word of 9 make 80 and fit, while a word
    // of 10 moves down. hasWord keeps the first word beside "sdq:" however long it is.
    if (hasWord && line.size() + 1 + word.size() > kColumns) {
      std::fprintf(stderr, "%s\n", line.c_str());
      line = " ";
    }
    line += " " + word;
    hasWord = true;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

int Report(const GlobalOptions& global, const Failure& failure) {
  PrintWrapped(failure.message);
  for (const std::string& hint : failure.hints) std::fprintf(stderr, "%s\n", hint.c_str());
  if (global.json) {
    PrintJson(JsonLine().Add("error", failure.message).Add("reason", ReasonName(failure.exitCode)));
  }
  return failure.exitCode;
}

int Fail(const GlobalOptions& global, int exitCode, const std::string& message) {
  return Report(global, Failure{exitCode, message, {}});
}
