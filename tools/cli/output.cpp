#include "output.h"

#include <cmath>
#include <cstdio>

#include "device_log.h"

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
  std::printf("%s\n", line.str().c_str());
  std::fflush(stdout);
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

int Fail(const GlobalOptions& global, int exitCode, const std::string& message) {
  std::fprintf(stderr, "sdq: %s\n", message.c_str());
  if (global.json) PrintJson(JsonLine().Add("error", message));
  return exitCode;
}

int FailNoDevice(const GlobalOptions& global) {
  const std::string unopened = ExplainOpenFailure(ReadOpenedDevice());
  Fail(global, kExitNoDevice, unopened.empty() ? "no tracking device found" : unopened);
#ifdef _WIN32
  std::fprintf(stderr, "  Is it plugged in and bound to the WinUSB driver?\n");
#else
  std::fprintf(stderr,
               "  For development, start the emulator: sdq-emulator &\n"
               "  (if you give it --dir DIR, run sdq with SDQ_DEVICE_DIR=DIR as well)\n");
#endif
  std::fprintf(stderr, "  The library's log_SensorData.txt beside sdq says what failed.\n");
  return kExitNoDevice;
}
