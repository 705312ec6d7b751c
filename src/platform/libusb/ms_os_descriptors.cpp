/*
 * Takes the device-interface GUIDs out of Microsoft OS descriptors, working only on bytes the
 * caller has already fetched. For version 2.0 the BOS leads to the descriptor set's vendor code
 * and length, and the set is then walked for registry properties; for 1.0 a string gives the
 * vendor code and the extended properties are walked section by section. Both walks end in the
 * same name test and the same string parser. Lengths come from the device, so they are compared
 * with the bytes at hand before they are used, and a structure that does not add up yields
 * nothing.
 */
#include "platform/libusb/ms_os_descriptors.h"

#include <array>
#include <cctype>
#include <cstdio>

namespace platform::libusb_backend {
namespace {

// Reads at explicit offsets, little-endian; every read is checked by its
// caller against the size first.
uint16_t U16(ByteView bytes, size_t at) {
  // The low byte comes first: 0x34, 0x12 reads as 0x1234.
  return static_cast<uint16_t>(bytes.data[at] | bytes.data[at + 1] << 8);
}

uint32_t U32(ByteView bytes, size_t at) {
  // The upper half is widened before the shift; as a promoted int it could be shifted into the
  // sign bit.
  return static_cast<uint32_t>(U16(bytes, at)) | static_cast<uint32_t>(U16(bytes, at + 2)) << 16;
}

bool Fits(ByteView bytes, size_t at, size_t length) {
  // Subtracting after the first test avoids at + length, which could wrap. With size 10, at 8 and
  // length 4, only 2 bytes remain and the answer is false.
  return at <= bytes.size && length <= bytes.size - at;
}

ByteView Slice(ByteView bytes, size_t at, size_t length) { return {bytes.data + at, length}; }

// ---- Registry properties ---------------------------------------------------

constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegMultiSz = 7;

// Windows looks registry names up without regard to case; the singular form
// is what many MS OS 1.0 devices carry.
bool IsInterfaceGuidName(ByteView name) {
  static constexpr const char* kNames[] = {"DeviceInterfaceGUIDs", "DeviceInterfaceGUID"};
  for (const char* wanted : kNames) {
    size_t i = 0;
    bool same = true;
    for (; wanted[i] != '\0' && same; ++i) {
      // Units from 0x80 up are turned away before tolower, which is defined only for unsigned char
      // values and EOF.
      same = Fits(name, 2 * i, 2) && U16(name, 2 * i) < 0x80 &&
             std::tolower(U16(name, 2 * i)) == std::tolower(wanted[i]);
    }
    // The name ends in its terminator, and nothing follows it.
    if (same && name.size == 2 * (i + 1) && U16(name, 2 * i) == 0) return true;
  }
  return false;
}

// The GUIDs of a REG_SZ or REG_MULTI_SZ value in UTF-16LE. Strings that are
// no GUID are passed over, as Windows passes over them.
void AddGuids(uint32_t type, ByteView value, std::vector<Guid>* guids) {
  // An odd size cannot be UTF-16, and the loop below relies on an even one to read two bytes at a
  // time.
  if ((type != kRegSz && type != kRegMultiSz) || value.size % 2 != 0) return;
  constexpr size_t kGuidText = 38;
  std::array<wchar_t, kGuidText + 1> text{};
  size_t length = 0;
  bool tooLong = false;
  for (size_t at = 0; at < value.size; at += 2) {
    const uint16_t unit = U16(value, at);
    if (unit != 0) {
      if (length < kGuidText) {
        text[length++] = static_cast<wchar_t>(unit);
      } else {
        // Without this mark, a longer string whose first 38 characters form a GUID would be taken
        // for that GUID.
        tooLong = true;
      }
      continue;
    }
    // A string is parsed only when its terminator is met, so one cut off by the end of the value
    // adds nothing.
    if (length == 0) break;  // the empty string that ends a multi-string
    text[length] = L'\0';
    Guid guid{};
    if (!tooLong && GuidFromString(text.data(), &guid)) guids->push_back(guid);
    length = 0;
    tooLong = false;
    if (type == kRegSz) break;
  }
}

// ---- MS OS 2.0 -------------------------------------------------------------

constexpr uint8_t kBosType = 0x0F;
constexpr uint8_t kDeviceCapabilityType = 0x10;
constexpr uint8_t kPlatformCapability = 0x05;
constexpr size_t kPlatformHeaderSize = 20;  // up to and including the UUID
constexpr size_t kSetInformationSize = 8;
// {D8DD60DF-4589-4CC7-9CD2-659D9E648A9F} as it lies in the descriptor.
constexpr std::array<uint8_t, 16> kMsOs20PlatformUuid = {
    0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C, 0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F};

enum MsOs20Type : uint16_t {
  kSetHeader = 0x00,
  kConfigurationSubset = 0x01,
  kFunctionSubset = 0x02,
  kRegistryProperty = 0x04,
};
constexpr size_t kSetHeaderSize = 10;
constexpr size_t kSubsetHeaderSize = 8;
// The length field after the name is counted here too, though its offset moves with the name.
constexpr size_t kPropertyFixedSize = 8 + 2;  // header, type, name length; data length

bool IsMsOs20Platform(ByteView capability) {
  // The size test comes first because the type byte and the UUID at bytes 4 to 19 are read without
  // further checks.
  if (capability.size < kPlatformHeaderSize || capability.data[2] != kPlatformCapability) {
    return false;
  }
  for (size_t i = 0; i < kMsOs20PlatformUuid.size(); ++i) {
    if (capability.data[4 + i] != kMsOs20PlatformUuid[i]) return false;
  }
  return true;
}

// A registry property descriptor: false when its lengths do not add up.
bool ReadProperty(ByteView property, bool applies, std::vector<Guid>* guids) {
  if (property.size < kPropertyFixedSize) return false;
  const uint16_t type = U16(property, 4);
  const size_t nameLength = U16(property, 6);
  // The extra 2 covers the data length field that directly follows the name.
  if (!Fits(property, 8, nameLength + 2)) return false;
  const size_t dataLength = U16(property, 8 + nameLength);
  // The parts must fill the descriptor exactly: a 42-byte name and 80 bytes of data need a size of
  // 132. This is tested even when the property does not apply, so a malformed one for another
  // interface still rejects the whole set.
  if (kPropertyFixedSize + nameLength + dataLength != property.size) return false;
  if (applies && IsInterfaceGuidName(Slice(property, 8, nameLength))) {
    AddGuids(type, Slice(property, 10 + nameLength, dataLength), guids);
  }
  return true;
}

}  // namespace

std::optional<uint16_t> BosTotalLength(ByteView header) {
  // Serves both the bare header, to learn how much to fetch, and the complete BOS, so the total is
  // not compared with the view's size here.
  if (header.size < kBosHeaderSize || header.data[0] != kBosHeaderSize ||
      header.data[1] != kBosType || U16(header, 2) < kBosHeaderSize) {
    return std::nullopt;
  }
  return U16(header, 2);
}

std::optional<MsOs20Location> FindMsOs20Set(ByteView bos) {
  const std::optional<uint16_t> total = BosTotalLength(bos);
  // An empty view, as left by a failed fetch, fails here, before the capability count in byte 4 is
  // read.
  if (!total || *total != bos.size) return std::nullopt;
  std::optional<MsOs20Location> found;
  uint32_t foundVersion = 0;
  size_t at = kBosHeaderSize;
  for (unsigned count = bos.data[4]; count > 0; --count) {
    if (!Fits(bos, at, 3)) return std::nullopt;
    const size_t length = bos.data[at];
    if (length < 3 || !Fits(bos, at, length) || bos.data[at + 1] != kDeviceCapabilityType) {
      return std::nullopt;
    }
    const ByteView capability = Slice(bos, at, length);
    at += length;
    if (!IsMsOs20Platform(capability)) continue;
    // The platform test has ensured at least 20 bytes, so the subtraction cannot wrap. A
    // capability of 36 bytes holds two entries of 8.
    if ((length - kPlatformHeaderSize) % kSetInformationSize != 0) return std::nullopt;
    for (size_t set = kPlatformHeaderSize; set < length; set += kSetInformationSize) {
      const uint32_t version = U32(capability, set);
      const uint16_t setLength = U16(capability, set + 4);
      // dwWindowsVersion is the oldest Windows a set applies to: every set applies to the newest,
      // and the one made for the newest of them wins.
      if (version < foundVersion || setLength < kSetHeaderSize || setLength > kMaxMsOsDescriptor) {
        continue;
      }
      found = MsOs20Location{capability.data[set + 6], setLength};
      foundVersion = version;
    }
  }
  return found;
}

std::vector<Guid> MsOs20InterfaceGuids(ByteView set, const InterfaceScope& scope) {
  std::vector<Guid> guids;
  // The set's own total length must equal the bytes received, so a truncated set gives no GUIDs.
  if (set.size < kSetHeaderSize || U16(set, 0) != kSetHeaderSize || U16(set, 2) != kSetHeader ||
      U16(set, 8) != set.size) {
    return {};
  }
  // The subsets in force at `at`: each ends where its length says, inside
  // the one that encloses it.
  size_t configurationEnd = 0;
  bool configurationApplies = true;
  size_t functionEnd = 0;
  bool functionApplies = false;
  for (size_t at = kSetHeaderSize; at < set.size;) {
    // Leaving a configuration subset lifts its restriction. For a 158-byte set, a configuration
    // subset of 148 at 10 and a function subset of 140 at 18 both end at 158, and a property of
    // 132 at 26 fills the rest.
    if (at >= configurationEnd) configurationApplies = true;
    const bool inFunction = at < functionEnd;
    const size_t limit = inFunction              ? functionEnd
                         : at < configurationEnd ? configurationEnd
                                                 : set.size;
    if (!Fits(set, at, 4)) return {};
    const size_t length = U16(set, at);
    // The minimum of 4 keeps the walk moving forward, and the limit keeps a descriptor from
    // crossing the end of its subset. Either failure also discards GUIDs already collected.
    if (length < 4 || length > limit - at) return {};
    const ByteView descriptor = Slice(set, at, length);
    switch (U16(set, at + 2)) {
      case kConfigurationSubset: {
        // A header of the wrong size counts as a subset of 0, which the next test rejects; this
        // also keeps the read at offset 6 in bounds.
        const size_t subset = length == kSubsetHeaderSize ? U16(descriptor, 6) : 0;
        // Configuration subsets may stand neither inside a function subset nor inside one another.
        if (inFunction || at < configurationEnd || subset < kSubsetHeaderSize ||
            subset > limit - at)
          return {};
        configurationEnd = at + subset;
        configurationApplies = descriptor.data[4] == scope.configurationIndex;
        break;
      }
      case kFunctionSubset: {
        const size_t subset = length == kSubsetHeaderSize ? U16(descriptor, 6) : 0;
        if (inFunction || subset < kSubsetHeaderSize || subset > limit - at) return {};
        // The subset's length includes its header. Only the header is stepped over below, so the
        // descriptors inside are visited by the same loop.
        functionEnd = at + subset;
        functionApplies = descriptor.data[4] == scope.interfaceNumber;
        break;
      }
      case kRegistryProperty: {
        const bool applies =
            configurationApplies && (inFunction ? functionApplies : scope.onlyInterface);
        if (!ReadProperty(descriptor, applies, &guids)) return {};
        break;
      }
      case kSetHeader:
        return {};
      default:
        break;  // features that say nothing about the interface class
    }
    at += length;
  }
  return guids;
}

// ---- MS OS 1.0 -------------------------------------------------------------

std::optional<uint8_t> MsOs10VendorCode(ByteView string) {
  static constexpr char kSignature[] = "MSFT100";
  constexpr size_t kStringSize = 18;
  if (string.size < kStringSize || string.data[0] != kStringSize || string.data[1] != 0x03) {
    return std::nullopt;
  }
  // sizeof includes the terminator, so seven characters are compared, in bytes 2 to 15; the vendor
  // code follows at 16.
  for (size_t i = 0; i + 1 < sizeof kSignature; ++i) {
    if (U16(string, 2 + 2 * i) != static_cast<uint8_t>(kSignature[i])) return std::nullopt;
  }
  return string.data[16];
}

std::optional<uint32_t> ExtendedPropertiesLength(ByteView header) {
  if (header.size < kExtendedPropertiesHeaderSize || U16(header, 4) != 0x0100 ||
      U16(header, 6) != kExtendedPropertiesIndex) {
    return std::nullopt;
  }
  const uint32_t length = U32(header, 0);
  if (length < kExtendedPropertiesHeaderSize || length > kMaxMsOsDescriptor) return std::nullopt;
  return length;
}

std::vector<Guid> ExtendedPropertyGuids(ByteView descriptor) {
  const std::optional<uint32_t> length = ExtendedPropertiesLength(descriptor);
  if (!length || *length != descriptor.size) return {};
  // Size, type, name length and data length; the name and the data come on top.
  constexpr size_t kSectionFixedSize = 4 + 4 + 2 + 4;
  std::vector<Guid> guids;
  size_t at = kExtendedPropertiesHeaderSize;
  for (unsigned count = U16(descriptor, 8); count > 0; --count) {
    if (!Fits(descriptor, at, kSectionFixedSize)) return {};
    const size_t size = U32(descriptor, at);
    if (size < kSectionFixedSize || !Fits(descriptor, at, size)) return {};
    const ByteView section = Slice(descriptor, at, size);
    const uint32_t type = U32(section, 4);
    const size_t nameLength = U16(section, 8);
    // The extra 4 covers the 32-bit data length behind the name, where a 2.0 property has only 16
    // bits.
    if (!Fits(section, 10, nameLength + 4)) return {};
    const size_t dataLength = U32(section, 10 + nameLength);
    if (kSectionFixedSize + nameLength + dataLength != size) return {};
    if (IsInterfaceGuidName(Slice(section, 10, nameLength))) {
      AddGuids(type, Slice(section, 14 + nameLength, dataLength), &guids);
    }
    at += size;
  }
  // The counted sections must end exactly at the end; leftover bytes reject them all.
  if (at != descriptor.size) return {};
  return guids;
}

std::string GuidText(const Guid& guid) {
  const uint8_t* b = guid.bytes;
  char text[40];
  // The first three fields are stored low byte first, hence the reversed indices: DF 60 DD D8
  // prints as D8DD60DF. The text takes 38 characters and a terminator.
  std::snprintf(text, sizeof text,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3],
                b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return text;
}

}  // namespace platform::libusb_backend
