#include "platform/libusb/usb_id.h"

namespace platform::libusb_backend {
namespace {

constexpr int kDigits = 4;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four digits at `text`, or nullopt.
std::optional<uint16_t> FourDigits(const char* text) {
  unsigned value = 0;
  for (int i = 0; i < kDigits; ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<unsigned>(digit);
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

std::optional<UsbId> ParseUsbId(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::optional<uint16_t> vendor = FourDigits(text);
  if (!vendor || text[kDigits] != ':') return std::nullopt;
  const std::optional<uint16_t> product = FourDigits(text + kDigits + 1);
  if (!product || text[2 * kDigits + 1] != '\0') return std::nullopt;
  return UsbId{*vendor, *product};
}

}  // namespace platform::libusb_backend
