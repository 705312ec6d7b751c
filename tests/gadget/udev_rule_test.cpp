// The udev rule on a device the kernel enumerated: `udevadm test` against the gadget's own sysfs
// directory, with the rule of this tree (and its program) in a private /run/udev/rules.d, shows
// the rule's program read the device and whether the node is granted to the user at the seat
// (the uaccess tag): for a device that announces the class or has the id named, and for nothing
// else with endpoints 0x03 and 0x83.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "gadget/gadget_scenario.h"
#include "harness/row_name.h"

namespace {

using harness::gadget::Shape;

using testing::HasSubstr;
using testing::Not;

constexpr char kOtherGuid[] = "{00000000-1111-2222-3333-444444444444}";
constexpr char kIdLine[] = "#ENV{SDQ_USB_ID}=\"vvvv:pppp\"";

enum class Rule { None, AsInstalled, WithIdLine };

struct RuleRow {
  const char* name;
  emulator::GadgetShape shape;
  Rule rule;
  bool granted;
};

const RuleRow kRows[] = {
    {"AnnouncesTheClass", Shape(false), Rule::AsInstalled, true},
    {"AnnouncesTheClassBehindAnotherInterface", Shape(true), Rule::AsInstalled, true},
    {"WithoutTheRule", Shape(false), Rule::None, false},
    {"AnnouncesAnotherClass", Shape(false, kOtherGuid), Rule::AsInstalled, false},
    {"AnnouncesNothing", Shape(false, ""), Rule::AsInstalled, false},
    {"NamedByItsId", Shape(false, ""), Rule::WithIdLine, true},
    {"AnotherIdThanTheOneNamed", Shape(false, "", 0x0001), Rule::WithIdLine, false},
};

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// udevadm test's output, from a mount namespace of its own whose /run is empty but for the rule.
std::string UdevadmTest(const std::string& rule, const std::string& sysfsPath) {
  std::string command =
      "unshare --mount sh -c 'mount -t tmpfs tmpfs /run && "
      "mkdir -p /run/udev/rules.d";
  if (!rule.empty()) command += " && cp " + rule + " /run/udev/rules.d/";
  command += " && udevadm test --action=bind " + sysfsPath + "' 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    for (size_t got = 0; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
      output.append(chunk, got);
    }
    pclose(pipe);
  }
  return output;
}

class GadgetUdevRuleTest : public harness::gadget::GadgetScenario,
                           public testing::WithParamInterface<RuleRow> {};

TEST_P(GadgetUdevRuleTest, GrantsOnlyADeviceTheLibraryWouldOpen) {
  const RuleRow& row = GetParam();
  std::string rule;
  if (row.rule != Rule::None) {
    std::string text = Contents(SDQ_UDEV_RULE);
    ASSERT_THAT(text, HasSubstr(kIdLine));
    if (row.rule == Rule::WithIdLine) {
      text.replace(text.find(kIdLine), sizeof kIdLine - 1, "ENV{SDQ_USB_ID}=\"1209:6D0F\"");
    }
    rule = WorkPath("70-sensordata-quillmere.rules").string();
    std::ofstream(rule) << text;
  }
  harness::gadget::PluggedGadget& gadget = AddGadget(row.shape);

  const std::string output = UdevadmTest(rule, gadget.sysfsPath());

  std::printf("%s\n", output.c_str());
  ASSERT_THAT(output, HasSubstr("DEVNAME=" + gadget.node()));
  if (row.rule != Rule::None) {
    EXPECT_THAT(output, testing::ContainsRegex("70-sensordata-quillmere\\.rules:[0-9]+ Importing "
                                               "properties from results of '[^']*sdq-usb-class "));
    // What the program read of the device, as udev keeps it.
    if (!row.shape.interfaceGuid.empty()) {
      EXPECT_THAT(output, HasSubstr("\nSDQ_INTERFACE_GUIDS=" + row.shape.interfaceGuid + "\n"));
    }
  }
  if (row.granted) {
    EXPECT_THAT(output, testing::ContainsRegex("\nTAGS=[^\n]*:uaccess:"));
  } else {
    EXPECT_THAT(output, Not(HasSubstr("uaccess:")));
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, GadgetUdevRuleTest, testing::ValuesIn(kRows),
                         harness::RowName<RuleRow>);

}  // namespace
