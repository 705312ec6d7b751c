// The parsers of the Microsoft OS descriptors on their own: every length in them is the device's
// word, so every prefix and every length that does not add up is refused, and nothing is read
// outside the bytes given (the fuzz target drives the same parsers with arbitrary bytes).
#include "platform/libusb/ms_os_descriptors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/usb_descriptors.h"

namespace {

using emulator::Bytes;
using platform::libusb_backend::ByteView;
using platform::libusb_backend::InterfaceScope;

constexpr char kOther[] = "{00000000-1111-2222-3333-444444444444}";

// The view is built from a pointer and a length, so the bytes must outlive it. A temporary passed
// in lives to the end of the full expression, which covers a parser call wrapped around it.
ByteView View(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }

// The GUIDs are compared as text, so the parsed value and its braced spelling are both checked
// against the constants.
std::vector<std::string> Texts(const std::vector<platform::Guid>& guids) {
  std::vector<std::string> texts;
  for (const platform::Guid& guid : guids) {
    texts.push_back(platform::libusb_backend::GuidText(guid));
  }
  return texts;
}

TEST(MsOs20Test, TheSetGivesTheInterfaceItsGuidsInOrder) {
  Bytes value = emulator::Utf16(emulator::kInterfaceClassGuid);
  emulator::Append(value, emulator::Utf16(kOther));
  // These two bytes are one UTF-16 null: the empty string that ends a multi-string list.
  value.push_back(0);
  value.push_back(0);
  const Bytes set = emulator::MsOs20Set(emulator::MsOs20Property("DeviceInterfaceGUIDs", 7, value));

  EXPECT_THAT(Texts(platform::libusb_backend::MsOs20InterfaceGuids(View(set), InterfaceScope{})),
              testing::ElementsAre(emulator::kInterfaceClassGuid, kOther));
}

TEST(MsOs20Test, APropertyOutsideAFunctionBelongsToTheInterfaceOnlyWhenItIsTheOnlyOne) {
  const Bytes set = emulator::MsOs20Set(emulator::MsOs20InterfaceGuids());
  // The last member of the scope is false here, and a property that stands outside a function is
  // not handed out.
  EXPECT_THAT(platform::libusb_backend::MsOs20InterfaceGuids(View(set), {0, 1, false}),
              testing::IsEmpty());
  const Bytes function =
      emulator::MsOs20Set(emulator::MsOs20Function(1, emulator::MsOs20InterfaceGuids()));
  // The scope's second member, 1, equals the number given to MsOs20Function, so the property is
  // found; with 0 below, the same set yields nothing.
  EXPECT_THAT(platform::libusb_backend::MsOs20InterfaceGuids(View(function), {0, 1, false}),
              testing::SizeIs(1));
  EXPECT_THAT(platform::libusb_backend::MsOs20InterfaceGuids(View(function), {0, 0, false}),
              testing::IsEmpty());
}

TEST(MsOs20Test, EveryPrefixOfAGoodSetAndOfItsBosIsRefused) {
  const emulator::UsbDescriptors good = emulator::TrackingDeviceDescriptors();
  // The whole set and the whole BOS must parse first. Otherwise a parser that refuses everything
  // would pass both loops.
  ASSERT_THAT(platform::libusb_backend::MsOs20InterfaceGuids(View(good.msOs20Set), {}),
              testing::SizeIs(1));
  ASSERT_TRUE(platform::libusb_backend::FindMsOs20Set(View(good.bos)).has_value());
  // Only the length shrinks, from nothing up to one byte short, while the buffer behind it stays
  // complete. A parser that looked past the length would find the rest of a good set and return
  // its GUID.
  for (size_t length = 0; length < good.msOs20Set.size(); ++length) {
    EXPECT_THAT(platform::libusb_backend::MsOs20InterfaceGuids({good.msOs20Set.data(), length}, {}),
                testing::IsEmpty())
        << length << " bytes";
  }
  for (size_t length = 0; length < good.bos.size(); ++length) {
    EXPECT_FALSE(platform::libusb_backend::FindMsOs20Set({good.bos.data(), length}).has_value())
        << length << " bytes";
  }
}

TEST(MsOs20Test, TheBosNamesTheVendorRequestAndRefusesAnOversizedSet) {
  const auto location =
      platform::libusb_backend::FindMsOs20Set(View(emulator::MsOs20Bos(40, 0x33)));
  ASSERT_TRUE(location.has_value());
  EXPECT_EQ(location->vendorCode, 0x33);
  EXPECT_EQ(location->length, 40);
  // 60000 still fits a 16-bit length field, so the refusal comes from a limit on the size and not
  // from a value that wrapped.
  EXPECT_FALSE(platform::libusb_backend::FindMsOs20Set(View(emulator::MsOs20Bos(60000))));
  // dwWindowsVersion is the oldest Windows a set applies to: one from Windows 8 on applies too.
  const auto forWindows8 =
      platform::libusb_backend::FindMsOs20Set(View(emulator::MsOs20Bos(40, 0x34, 0x06020000)));
  ASSERT_TRUE(forWindows8.has_value());
  EXPECT_EQ(forWindows8->vendorCode, 0x34);
}

TEST(MsOs10Test, TheStringNamesTheVendorCodeAndThePropertiesTheGuid) {
  EXPECT_EQ(platform::libusb_backend::MsOs10VendorCode(View(emulator::MsOs10String(0x44))), 0x44);
  // The 1.0 form carries one GUID under the singular name as a plain string, so no list terminator
  // is added to the value.
  const Bytes properties = emulator::ExtendedProperties(
      "DeviceInterfaceGUID", 1, emulator::Utf16(emulator::kInterfaceClassGuid));
  EXPECT_THAT(Texts(platform::libusb_backend::ExtendedPropertyGuids(View(properties))),
              testing::ElementsAre(emulator::kInterfaceClassGuid));
  for (size_t length = 0; length < properties.size(); ++length) {
    EXPECT_THAT(platform::libusb_backend::ExtendedPropertyGuids({properties.data(), length}),
                testing::IsEmpty())
        << length << " bytes";
  }
}

}  // namespace
