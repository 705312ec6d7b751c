// The class GUID's text form on POSIX; each device backend lists its own
// devices (platform/emulator/, platform/libusb/).
#include <cstddef>

#include "platform/platform.h"

namespace platform {
namespace {

constexpr size_t kGuidTextLength = 38;

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

}  // namespace

bool GuidFromString(const wchar_t* text, Guid* out) {
  if (text == nullptr || out == nullptr) return false;
  // Digit positions of the text in the order of the bytes in memory.
  static constexpr uint8_t kDigitAt[16] = {7,  5,  3,  1,  12, 10, 17, 15,
                                           20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < kGuidTextLength; ++i) {
    const wchar_t c = text[i];
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    const bool ok = i == 0                     ? c == L'{'
                    : i == kGuidTextLength - 1 ? c == L'}'
                    : dash                     ? c == L'-'
                                               : HexDigit(c) >= 0;
    if (!ok) return false;
  }
  if (text[kGuidTextLength] != L'\0') return false;
  for (size_t i = 0; i < 16; ++i) {
    const size_t at = kDigitAt[i];
    out->bytes[i] = static_cast<uint8_t>(HexDigit(text[at]) << 4 | HexDigit(text[at + 1]));
  }
  return true;
}

}  // namespace platform
