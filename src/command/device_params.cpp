/*
 * Reads and writes the device's named text parameters and maps the tracking mode onto them.
 * SetTrackingMode turns a mode number into its name and hands it to SetParam; ReadTrackingMode
 * goes the other way through GetParam. Both search the same mode table, so number and name cannot
 * drift apart between them. A value of unknown size takes two GetParam calls, the first without a
 * buffer to learn its length.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "command/tracking_mode.h"
#include "diagnostics/logging.h"
#include "sensor/library_state.h"
#include "sensor/sensor_data.h"

namespace {

constexpr char kTrackingModeParam[] = "tracker-tracking-mode";
constexpr char kSupportedModesParam[] = "tracker-supported-tracking-modes";
// With the two length bytes the payload reaches 255, the most the request's one-byte length field
// can hold.
constexpr size_t kMaxNameAndValue = 253;
constexpr uint32_t kModeTextCapacity = 32;

struct TrackingMode {
  int mode;
  const char* name;
};
constexpr TrackingMode kTrackingModes[] = {
    {1, "rotational"},
    {2, "positional"},
    {4, "rotational_mag"},
};

}  // namespace

// With a buffer, *length is the room for text without the terminator, so the buffer must hold
// *length + 1 bytes. *length is changed only when buffer is null; after a read it does not tell
// how much was copied.
int CSensorData::GetParam(const char* name, uint32_t* length, char* buffer) {
  if (name == nullptr || length == nullptr) {
    g_logging.Log(LOG_ERROR, "GetParam: invalid input: name or len is NULL");
    return -1;
  }
  if (buffer != nullptr && *length == 0) {
    g_logging.Log(LOG_ERROR, "GetParam: param length is 0");
    return -1;
  }
  size_t nameLength = std::strlen(name);
  if (nameLength > kCommandPayloadCapacity) {
    g_logging.Log(LOG_ERROR, "GetParam: parameter name is longer than %u characters",
                  static_cast<unsigned>(kCommandPayloadCapacity));
    return -1;
  }
  const CommandRequest request = MakeRequest(CMD_GET_PARAM, name, nameLength);
  CommandResponse response;
  if (SendCommand(request, response) != 0) {
    g_logging.Log(LOG_ERROR, "GetParam %s failed", name);
    return -1;
  }
  if (response.length() == 0) {
    g_logging.Log(LOG_ERROR, "GetParam: received empty payload");
    return -1;
  }
  uint32_t valueLength = response.payload()[0];
  if (valueLength > response.length()) {
    g_logging.Log(
        LOG_ERROR,
        "GetParam: value len is larger than the entire payload, something is wrong: %d %d",
        static_cast<int>(valueLength), static_cast<int>(response.length()));
    return -1;
  }
  if (valueLength == 0) {
    g_logging.Log(LOG_ERROR, "GetParam: param value length cannot be 0");
    return -1;
  }
  if (buffer == nullptr) {
    *length = valueLength;
    return 0;
  }
  if (*length < valueLength) {
    g_logging.Log(LOG_WARNING, "GetParam: warning: value for '%s' is being truncated (%d < %d)",
                  name, static_cast<int>(*length), static_cast<int>(valueLength));
  }
  // The text ends at its first zero or at the end of the payload.
  const char* text = reinterpret_cast<const char*>(response.payload() + 1);
  size_t available = static_cast<size_t>(response.length()) - 1;
  size_t copied = 0;
  while (copied < available && copied < *length && text[copied] != '\0') {
    buffer[copied] = text[copied];
    ++copied;
  }
  buffer[copied] = '\0';
  return 0;
}

// Gives -2 when the two texts do not fit, -1 when the command fails, and otherwise the device's
// own 32-bit answer unchanged.
int32_t CSensorData::SetParam(const char* name, const char* value) {
  size_t nameLength = std::strlen(name);
  size_t valueLength = std::strlen(value);
  if (nameLength + valueLength > kMaxNameAndValue) {
    g_logging.Log(
        LOG_ERROR,
        "SetParam QVR_INVALID_PARAM Error: Parameter Name '%s' concatenated with Value '%s' "
        "exceed maximum of 253 characters",
        name, value);
    return -2;
  }
  CommandRequest request;
  request.bytes[kCommandOffset] = CMD_SET_PARAM;
  // The payload is name length, name, value length, value. For tracker-tracking-mode and
  // positional the command length is 2 + 21 + 10 = 33, with 21 at payload[0], 10 at payload[22]
  // and the value from payload[23].
  request.bytes[kLengthOffset] = static_cast<uint8_t>(2 + nameLength + valueLength);
  uint8_t* payload = request.payload();
  payload[0] = static_cast<uint8_t>(nameLength);
  std::copy_n(name, nameLength, payload + 1);
  payload[1 + nameLength] = static_cast<uint8_t>(valueLength);
  std::copy_n(value, valueLength, payload + 2 + nameLength);
  CommandResponse response;
  if (SendCommand(request, response) != 0) {
    g_logging.Log(LOG_ERROR, "SetParam %s failed", name);
    return -1;
  }
  return static_cast<int32_t>(LoadLe32(response.payload()));
}

int CSensorData::SetTrackingMode(int mode) {
  for (const TrackingMode& known : kTrackingModes) {
    if (known.mode == mode) {
      return SetParam(kTrackingModeParam, known.name);
    }
  }
  return -1;
}

int ReadTrackingMode(CSensorData& sensor, int* mode, int* supportedModes) {
  if (mode != nullptr) {
    char text[kModeTextCapacity + 1];
    uint32_t capacity = kModeTextCapacity;
    if (sensor.GetParam(kTrackingModeParam, &capacity, text) != 0) {
      return 1;
    }
    *mode = 0;
    for (const TrackingMode& known : kTrackingModes) {
      // The whole name has to match, since rotational is also the start of rotational_mag.
      if (std::strncmp(text, known.name, kModeTextCapacity) == 0) {
        *mode = known.mode;
        break;
      }
    }
  }
  // By now *mode may already be stored, and it stays so when this query fails.
  if (supportedModes != nullptr) {
    uint32_t length = 0;
    if (sensor.GetParam(kSupportedModesParam, &length, nullptr) != 0) {
      return 1;
    }
    // The extra byte is for GetParam's terminator. On the second call length serves as the
    // capacity, so a list that grew in between is cut short, not written past the end.
    std::unique_ptr<char[]> list(new (std::nothrow) char[length + 1]);
    if (!list) {
      return 1;
    }
    if (sensor.GetParam(kSupportedModesParam, &length, list.get()) != 0) {
      return 1;
    }
    *supportedModes = 0;
    for (const TrackingMode& known : kTrackingModes) {
      if (std::strstr(list.get(), known.name) != nullptr) {
        *supportedModes |= known.mode;
      }
    }
  }
  return 0;
}
