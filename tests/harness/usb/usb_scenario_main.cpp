// main() of the scenarios on the libusb backend: each child runs under umockdev, in a testbed of
// its own that outlives every libusb context of the test.
#include "harness/scenario_runner.h"
#include "harness/usb/testbed.h"

int main(int argc, char** argv) {
  if (!harness::IsScenarioChild()) return harness::ScenarioMain(argc, argv);
  harness::usb::RunUnderUmockdev(argv);
  const harness::usb::UsbTestbed testbed;
  return harness::ScenarioMain(argc, argv);
}
