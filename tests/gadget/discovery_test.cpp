// Finding the gadget through the kernel's USB stack: by the class its MS OS 1.0 descriptors
// announce, asked as Windows asks (the interface in the low byte of wValue), or by the id
// SDQ_USB_ID names; and nothing else with the same endpoints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gadget/gadget_scenario.h"
#include "harness/row_name.h"

namespace {

using harness::gadget::Shape;

using harness::Error;
using harness::Info;
using testing::Contains;

constexpr char kNotFound[] = "[WinUSB] USB bulk device not found";
constexpr char kOtherGuid[] = "{00000000-1111-2222-3333-444444444444}";
constexpr uint8_t kVendorInterfaceIn = 0xC1;
constexpr uint16_t kExtendedPropertiesIndex = 5;

struct DiscoveryRow {
  const char* name;
  emulator::GadgetShape shape;
  const char* usbId;  // SDQ_USB_ID; null: unset
  bool found;
};

const DiscoveryRow kRows[] = {
    {"ByClass", Shape(false), nullptr, true},
    {"ByClassBehindAnotherInterface", Shape(true), nullptr, true},
    {"OtherClass", Shape(false, kOtherGuid), nullptr, false},
    {"NoMicrosoftDescriptors", Shape(false, ""), nullptr, false},
    {"ByUsbId", Shape(false, ""), "1209:6d0f", true},
    {"ByTheIdOfAnotherDevice", Shape(false, "", 0x0001), "1209:6d0f", false},
};

class GadgetDiscoveryTest : public harness::gadget::GadgetScenario,
                            public testing::WithParamInterface<DiscoveryRow> {};

TEST_P(GadgetDiscoveryTest, TakesTheDeviceThatAnnouncesTheClassOrHasTheIdNamed) {
  const DiscoveryRow& row = GetParam();
  if (row.usbId != nullptr) setenv("SDQ_USB_ID", row.usbId, 1);
  harness::gadget::PluggedGadget& gadget = AddGadget(row.shape);
  const harness::Api& lib = LoadLibrary();

  EXPECT_EQ(lib.initial(2, 1), row.found ? 0 : 1);

  if (row.found) {
    EXPECT_THAT(log().Entries(),
                Contains(Info("[WinUSB] Got device path of USB bulk device: " + gadget.path())));
  } else {
    EXPECT_THAT(log().Entries(), Contains(Error(kNotFound)));
  }
  std::vector<uint16_t> askedFor;
  for (const emulator::SetupRequest& request : gadget.server().setupRequests()) {
    if (request.requestType == kVendorInterfaceIn && request.index == kExtendedPropertiesIndex) {
      askedFor.push_back(request.value);
    }
  }
  if (row.usbId != nullptr || row.shape.interfaceGuid.empty()) {
    EXPECT_THAT(askedFor, testing::IsEmpty());
  } else {
    // Each time for the vendor interface, in the low byte.
    const uint16_t interface = row.shape.leadingInterface ? 1 : 0;
    EXPECT_THAT(askedFor,
                testing::AllOf(testing::Not(testing::IsEmpty()), testing::Each(interface)));
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, GadgetDiscoveryTest, testing::ValuesIn(kRows),
                         harness::RowName<DiscoveryRow>);

}  // namespace
