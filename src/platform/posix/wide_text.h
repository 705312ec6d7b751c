// Conversions between the core's wide strings (UTF-32 here) and the UTF-8
// the POSIX interfaces take. A byte that is not valid UTF-8 stands for the
// character of the same value, so no path is ever lost on the way in.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace platform {

template <typename Sink>
void EncodeUtf8(const wchar_t* text, Sink&& put) {
  for (; *text != L'\0'; ++text) {
    const uint32_t point = static_cast<char32_t>(*text);
    auto unit = [](uint32_t bits) { return static_cast<char>(bits); };
    if (point < 0x80) {
      put(unit(point));
    } else if (point < 0x800) {
      put(unit(0xC0 | point >> 6));
      put(unit(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
      put(unit(0xE0 | point >> 12));
      put(unit(0x80 | (point >> 6 & 0x3F)));
      put(unit(0x80 | (point & 0x3F)));
    } else if (point < 0x110000) {
      put(unit(0xF0 | point >> 18));
      put(unit(0x80 | (point >> 12 & 0x3F)));
      put(unit(0x80 | (point >> 6 & 0x3F)));
      put(unit(0x80 | (point & 0x3F)));
    } else {
      put('?');
    }
  }
}

inline std::string Narrow(const wchar_t* text) {
  std::string out;
  EncodeUtf8(text, [&out](char unit) { out += unit; });
  return out;
}

// Without allocating, for paths on the delivery path. False when the text
// does not fit `capacity` bytes with its terminator.
inline bool NarrowInto(const wchar_t* text, char* out, size_t capacity) {
  size_t length = 0;
  EncodeUtf8(text, [&](char unit) {
    if (length < capacity) out[length] = unit;
    ++length;
  });
  if (length >= capacity) return false;
  out[length] = '\0';
  return true;
}

// Continuation bytes that a UTF-8 lead byte announces, or -1 for a byte that
// cannot start a character.
inline int ContinuationCount(uint8_t lead) {
  if (lead < 0x80) return 0;
  if ((lead & 0xE0) == 0xC0) return 1;
  if ((lead & 0xF0) == 0xE0) return 2;
  if ((lead & 0xF8) == 0xF0) return 3;
  return -1;
}

inline std::wstring Widen(const char* text) {
  std::wstring out;
  const size_t length = std::strlen(text);
  for (size_t i = 0; i < length;) {
    const auto lead = static_cast<uint8_t>(text[i]);
    const int extra = ContinuationCount(lead);
    bool valid = extra >= 0 && i + static_cast<size_t>(extra) < length;
    uint32_t point = extra == 0 ? lead : lead & (0x7Fu >> (extra + 1));
    for (int k = 1; valid && k <= extra; ++k) {
      const auto next = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
      valid = (next & 0xC0) == 0x80;
      point = point << 6 | (next & 0x3Fu);
    }
    if (valid) {
      out += static_cast<wchar_t>(point);
      i += static_cast<size_t>(extra) + 1;
    } else {
      out += static_cast<wchar_t>(lead);
      ++i;
    }
  }
  return out;
}

}  // namespace platform
