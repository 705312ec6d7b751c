// Finding the device on the USB bus: by the interface class its Microsoft OS descriptors announce,
// read as untrusted input, or by the id SDQ_USB_ID names; the first match in bus order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "harness/row_name.h"
#include "usb/usb_scenario.h"

namespace {

using emulator::Bytes;
using emulator::UsbDescriptors;
using harness::Error;
using harness::Info;
using harness::usb::FoundPath;
using testing::Contains;
using testing::IsEmpty;

constexpr char kNotFound[] = "[WinUSB] USB bulk device not found";
constexpr char kOtherGuid[] = "{00000000-1111-2222-3333-444444444444}";
constexpr uint16_t kRegSz = 1;
// A set's dwWindowsVersion is the oldest Windows it applies to.
constexpr uint32_t kWindows8 = 0x06020000;

// The tracking device with its MS OS 2.0 set replaced, the BOS announcing the new set's length.
UsbDescriptors WithSet(Bytes set) {
  UsbDescriptors descriptors = emulator::TrackingDeviceDescriptors();
  descriptors.msOs20Set = std::move(set);
  // The size is read from the member because the parameter has been moved from. Without a new BOS,
  // a row could fail on mismatched lengths instead of on what it tests.
  descriptors.bos = emulator::MsOs20Bos(static_cast<uint16_t>(descriptors.msOs20Set.size()));
  return descriptors;
}

// The tracking device announcing its class through MS OS 1.0 descriptors only.
UsbDescriptors WithMsOs10(Bytes properties) {
  UsbDescriptors descriptors = emulator::TrackingDeviceDescriptors();
  // A device that announces a 2.0 set is not asked for the older descriptors, so the BOS has to go
  // for the 1.0 path to run at all.
  descriptors.bos.clear();
  descriptors.msOs20Set.clear();
  descriptors.msOs10String = emulator::MsOs10String();
  descriptors.extendedProperties = std::move(properties);
  return descriptors;
}

Bytes GuidProperty(const std::string& guid = emulator::kInterfaceClassGuid) {
  return emulator::ExtendedProperties("DeviceInterfaceGUID", kRegSz, emulator::Utf16(guid));
}

struct DiscoveryRow {
  const char* name;
  // A builder, not a value, so each row makes its descriptors when its test runs.
  std::function<UsbDescriptors()> descriptors;
  bool found;
  const char* usbId = nullptr;  // SDQ_USB_ID, when set
};

const DiscoveryRow kRows[] = {
    {"MsOs20Set", [] { return emulator::TrackingDeviceDescriptors(); }, true},
    {"MsOs20SingularName",
     [] {
       return WithSet(emulator::MsOs20Set(emulator::MsOs20Property(
           "DeviceInterfaceGUID", kRegSz, emulator::Utf16(emulator::kInterfaceClassGuid))));
     },
     true},
    {"MsOs20FunctionOfTheInterface",
     [] {
       UsbDescriptors descriptors = WithSet(
           emulator::MsOs20Set(emulator::MsOs20Function(1, emulator::MsOs20InterfaceGuids())));
       descriptors.configuration =
           emulator::ConfigurationDescriptor({{0, 0x03, {{0x81, 3}}}, emulator::BulkInterface(1)});
       return descriptors;
     },
     true},
    {"MsOs20FunctionOfAnotherInterface",
     [] {
       UsbDescriptors descriptors = WithSet(
           emulator::MsOs20Set(emulator::MsOs20Function(0, emulator::MsOs20InterfaceGuids())));
       descriptors.configuration =
           emulator::ConfigurationDescriptor({{0, 0x03, {{0x81, 3}}}, emulator::BulkInterface(1)});
       return descriptors;
     },
     false},
    {"MsOs20OtherGuid",
     [] { return WithSet(emulator::MsOs20Set(emulator::MsOs20InterfaceGuids(kOtherGuid))); },
     false},
    {"MsOs20TruncatedSet",
     [] {
       UsbDescriptors descriptors = emulator::TrackingDeviceDescriptors();
       descriptors.msOs20Set.resize(descriptors.msOs20Set.size() - 6);
       return descriptors;
     },
     false},
    {"MsOs20SetLongerThanItsHeaderSays",
     [] {
       Bytes set = emulator::MsOs20Set(emulator::MsOs20InterfaceGuids());
       set[8] = static_cast<uint8_t>(set[8] - 4);
       return WithSet(set);
     },
     false},
    {"MsOs20OversizedSet",
     [] {
       UsbDescriptors descriptors = emulator::TrackingDeviceDescriptors();
       descriptors.bos = emulator::MsOs20Bos(60000);
       return descriptors;
     },
     false},
    {"MsOs20PropertyNameLongerThanItsDescriptor",
     [] {
       Bytes set = emulator::MsOs20Set(emulator::MsOs20InterfaceGuids());
       set[10 + 6] = 0xF0;  // wPropertyNameLength
       return WithSet(set);
     },
     false},
    {"MsOs20FunctionLongerThanTheSet",
     [] {
       Bytes set =
           emulator::MsOs20Set(emulator::MsOs20Function(0, emulator::MsOs20InterfaceGuids()));
       set[10 + 6] = 0xFF;  // wSubsetLength
       return WithSet(set);
     },
     false},
    {"BosTruncated",
     [] {
       UsbDescriptors descriptors = emulator::TrackingDeviceDescriptors();
       descriptors.bos.resize(descriptors.bos.size() - 8);
       return descriptors;
     },
     false},
    {"BosCapabilityOfLengthZero",
     [] {
       UsbDescriptors descriptors = emulator::TrackingDeviceDescriptors();
       descriptors.bos[5] = 0;
       return descriptors;
     },
     false},
    {"MsOs20SetForWindows8",
     [] {
       UsbDescriptors descriptors = emulator::TrackingDeviceDescriptors();
       descriptors.bos = emulator::MsOs20Bos(static_cast<uint16_t>(descriptors.msOs20Set.size()),
                                             emulator::kMsOs20VendorCode, kWindows8);
       return descriptors;
     },
     true},
    {"MsOs10ExtendedProperties", [] { return WithMsOs10(GuidProperty()); }, true},
    // Asked as Windows asks: the interface in the low byte of wValue.
    {"MsOs10PropertiesOfInterface1",
     [] {
       UsbDescriptors descriptors = WithMsOs10(GuidProperty());
       descriptors.configuration =
           emulator::ConfigurationDescriptor({{0, 0x03, {{0x81, 3}}}, emulator::BulkInterface(1)});
       descriptors.extendedPropertiesInterface = 1;
       return descriptors;
     },
     true},
    {"MsOs10PropertiesOfAnotherInterface",
     [] {
       UsbDescriptors descriptors = WithMsOs10(GuidProperty());
       descriptors.configuration =
           emulator::ConfigurationDescriptor({{0, 0x03, {{0x81, 3}}}, emulator::BulkInterface(1)});
       return descriptors;
     },
     false},
    {"MsOs10OtherGuid", [] { return WithMsOs10(GuidProperty(kOtherGuid)); }, false},
    {"MsOs10SectionLongerThanItsDescriptor",
     [] {
       Bytes properties = GuidProperty();
       properties[10] = static_cast<uint8_t>(properties[10] + 2);  // dwSize
       return WithMsOs10(properties);
     },
     false},
    {"MsOs10WrongSignature",
     [] {
       UsbDescriptors descriptors = WithMsOs10(GuidProperty());
       descriptors.msOs10String[2] = 'N';
       return descriptors;
     },
     false},
    {"NoMicrosoftDescriptors",
     [] {
       UsbDescriptors descriptors = emulator::TrackingDeviceDescriptors();
       descriptors.bos.clear();
       return descriptors;
     },
     false},
    {"InterfaceWithOtherEndpoints",
     [] {
       UsbDescriptors descriptors = emulator::TrackingDeviceDescriptors();
       descriptors.configuration =
           emulator::ConfigurationDescriptor({{0, 0xFF, {{0x01, 2}, {0x81, 2}}}});
       return descriptors;
     },
     false},
    {"InterfaceNotVendorSpecific",
     [] {
       UsbDescriptors descriptors = emulator::TrackingDeviceDescriptors();
       descriptors.configuration =
           emulator::ConfigurationDescriptor({{0, 0x08, {{0x03, 2}, {0x83, 2}}}});
       return descriptors;
     },
     false},
    {"UsbIdOfTheDevice",
     [] {
       UsbDescriptors descriptors = emulator::TrackingDeviceDescriptors();
       descriptors.bos.clear();
       return descriptors;
     },
     true, "1209:6d0f"},
    {"UsbIdOfAnotherDevice", [] { return emulator::TrackingDeviceDescriptors(); }, false,
     "1209:0001"},
    {"UsbIdMalformed", [] { return emulator::TrackingDeviceDescriptors(); }, false, "1209-6d0f"},
};

class LibusbBackendDiscoveryTest : public harness::usb::UsbScenario,
                                   public testing::WithParamInterface<DiscoveryRow> {};

TEST_P(LibusbBackendDiscoveryTest, TakesOnlyADeviceWhoseDescriptorsAddUp) {
  const DiscoveryRow& row = GetParam();
  // Set before the library loads. The rows with a wrong or malformed id use a device that would
  // pass by its class, so their failure shows there is no fallback to it.
  if (row.usbId != nullptr) setenv("SDQ_USB_ID", row.usbId, 1);
  harness::usb::UsbfsDevice& device = AddUsbDevice(row.descriptors());
  const harness::Api& lib = LoadLibrary();

  EXPECT_EQ(lib.initial(2, 1), row.found ? 0 : 1);

  if (row.found) {
    EXPECT_THAT(log().Entries(), Contains(Info(FoundPath(device.path()))));
    EXPECT_TRUE(device.interfaceClaimed());
  } else {
    EXPECT_THAT(log().Entries(), Contains(Error(kNotFound)));
    EXPECT_FALSE(device.interfaceClaimed());
  }
  if (row.usbId != nullptr) {
    EXPECT_THAT(device.controlRequests(), IsEmpty()) << "a device named by its id is not asked";
  }
}

// GoogleTest needs parameter names that are unique and made of letters, digits and underscores;
// the names in kRows keep to that.
INSTANTIATE_TEST_SUITE_P(Descriptors, LibusbBackendDiscoveryTest, testing::ValuesIn(kRows),
                         harness::RowName<DiscoveryRow>);

// SDQ_USB_ID is four hexadecimal digits, a colon and four more. Each malformed value is tried
// against a device of the id that a lenient reading would make of it.
struct UsbIdRow {
  const char* name;
  const char* value;
  uint16_t vendor;  // the device on the bus
  uint16_t product;
  bool found;
};

const UsbIdRow kUsbIdRows[] = {
    {"LowerCase", "1209:6d0f", 0x1209, 0x6D0F, true},
    {"UpperCase", "1209:6D0F", 0x1209, 0x6D0F, true},
    {"AllOnes", "ffff:ffff", 0xFFFF, 0xFFFF, true},
    {"MinusOne", "-1:-1", 0xFFFF, 0xFFFF, false},
    {"NegativeProduct", "1209:-fff", 0x1209, 0xF001, false},
    {"PlusSign", "1209:+1", 0x1209, 0x0001, false},
    {"LeadingSpace", " 1209:6d0f", 0x1209, 0x6D0F, false},
    {"TrailingSpace", "1209:6d0f ", 0x1209, 0x6D0F, false},
    {"HexPrefixes", "0x12:0x34", 0x0012, 0x0034, false},
    {"ThreeDigits", "1209:6d0", 0x1209, 0x06D0, false},
    {"FiveDigits", "1209:6d0f0", 0x1209, 0x6D0F, false},
    {"NoColon", "12096d0f", 0x1209, 0x6D0F, false},
    {"NotHexadecimal", "12g9:6d0f", 0x0012, 0x6D0F, false},
};

class LibusbBackendUsbIdTest : public harness::usb::UsbScenario,
                               public testing::WithParamInterface<UsbIdRow> {};

TEST_P(LibusbBackendUsbIdTest, TakesExactlyFourHexadecimalDigitsOnEachSide) {
  const UsbIdRow& row = GetParam();
  setenv("SDQ_USB_ID", row.value, 1);
  UsbDescriptors descriptors = emulator::TrackingDeviceDescriptors();
  descriptors.device = emulator::DeviceDescriptor(row.vendor, row.product);
  descriptors.bos.clear();  // only its id can find it
  harness::usb::UsbfsDevice& device = AddUsbDevice(descriptors);
  const harness::Api& lib = LoadLibrary();

  EXPECT_EQ(lib.initial(2, 1), row.found ? 0 : 1);

  EXPECT_EQ(device.interfaceClaimed(), row.found);
  EXPECT_THAT(device.controlRequests(), IsEmpty()) << "a device named by its id is not asked";
}

INSTANTIATE_TEST_SUITE_P(Values, LibusbBackendUsbIdTest, testing::ValuesIn(kUsbIdRows),
                         harness::RowName<UsbIdRow>);

using LibusbBackendOrderTest = harness::usb::UsbScenario;

TEST_F(LibusbBackendOrderTest, TakesTheFirstConfirmedDeviceInBusOrder) {
  // Comes first on the bus with a foreign GUID, so the order counts only among devices that match.
  harness::usb::UsbfsDevice& other =
      AddUsbDevice(WithSet(emulator::MsOs20Set(emulator::MsOs20InterfaceGuids(kOtherGuid))));
  harness::usb::UsbfsDevice& first = AddUsbDevice();
  harness::usb::UsbfsDevice& second = AddUsbDevice();
  const harness::Api& lib = LoadLibrary();

  ASSERT_EQ(lib.initial(2, 1), 0);

  EXPECT_THAT(log().Entries(), Contains(Info(FoundPath(first.path()))));
  EXPECT_TRUE(first.interfaceClaimed());
  EXPECT_FALSE(second.interfaceClaimed());
  EXPECT_FALSE(other.interfaceClaimed());
}

TEST_F(LibusbBackendOrderTest, AnnouncingWithMsOs20TheOlderDescriptorsAreNotAsked) {
  UsbDescriptors descriptors =
      WithSet(emulator::MsOs20Set(emulator::MsOs20InterfaceGuids(kOtherGuid)));
  descriptors.msOs10String = emulator::MsOs10String();
  // This property holds the right GUID, so falling back to it would make initial succeed.
  descriptors.extendedProperties = GuidProperty();
  harness::usb::UsbfsDevice& device = AddUsbDevice(descriptors);
  const harness::Api& lib = LoadLibrary();

  EXPECT_EQ(lib.initial(2, 1), 1);

  for (const harness::usb::ControlRequest& request : device.controlRequests()) {
    // 0x03EE asks for string descriptor (type 3) at index 0xEE.
    EXPECT_NE(request.value, 0x03EE) << "the MS OS 1.0 string was asked for";
  }
}

}  // namespace
