// Conversions between the core's wide strings (UTF-32 here) and the bytes
// the POSIX interfaces take, UTF-8 as a rule. A file name need not be valid
// UTF-8: a byte that is not part of a valid sequence becomes one of the lone
// surrogates U+DC80..U+DCFF, which no valid UTF-8 decodes to, and turns back
// into that same byte on the way out. So every path survives the round trip
// byte for byte.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace platform {

constexpr uint32_t kEscapedByteBase = 0xDC00;
constexpr uint32_t kFirstEscapedByte = 0xDC80;
constexpr uint32_t kLastEscapedByte = 0xDCFF;

inline bool IsSurrogate(uint32_t point) { return point >= 0xD800 && point <= 0xDFFF; }

template <typename Sink>
void EncodeUtf8(const wchar_t* text, Sink&& put) {
  for (; *text != L'\0'; ++text) {
    const uint32_t point = static_cast<char32_t>(*text);
    auto unit = [](uint32_t bits) { return static_cast<char>(bits); };
    if (point >= kFirstEscapedByte && point <= kLastEscapedByte) {
      put(unit(point - kEscapedByteBase));
    } else if (IsSurrogate(point) || point >= 0x110000) {
      put('?');
    } else if (point < 0x80) {
      put(unit(point));
    } else if (point < 0x800) {
      put(unit(0xC0 | point >> 6));
      put(unit(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
      put(unit(0xE0 | point >> 12));
      put(unit(0x80 | (point >> 6 & 0x3F)));
      put(unit(0x80 | (point & 0x3F)));
    } else {
      put(unit(0xF0 | point >> 18));
      put(unit(0x80 | (point >> 12 & 0x3F)));
      put(unit(0x80 | (point >> 6 & 0x3F)));
      put(unit(0x80 | (point & 0x3F)));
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

// The shortest form is the only valid one, so each character has one
// spelling and the bytes of an overlong one are escaped instead.
inline bool ShortestForm(uint32_t point, int extra) {
  static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  return point >= kSmallest[extra];
}

inline std::wstring Widen(const char* text) {
  std::wstring out;
  const size_t length = std::strlen(text);
  for (size_t i = 0; i < length;) {
    const auto lead = static_cast<uint8_t>(text[i]);
    const int extra = ContinuationCount(lead);
    bool valid = extra >= 0 && i + static_cast<size_t>(extra) < length;
    uint32_t point = extra <= 0 ? lead : lead & (0x7Fu >> (extra + 1));
    for (int k = 1; valid && k <= extra; ++k) {
      const auto next = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
      valid = (next & 0xC0) == 0x80;
      point = point << 6 | (next & 0x3Fu);
    }
    valid = valid && ShortestForm(point, extra) && !IsSurrogate(point) && point < 0x110000;
    if (valid) {
      out += static_cast<wchar_t>(point);
      i += static_cast<size_t>(extra) + 1;
    } else {
      out += static_cast<wchar_t>(kEscapedByteBase + lead);
      ++i;
    }
  }
  return out;
}

}  // namespace platform
