/*
 * Puts emulated USB devices on the bus for a scenario, and releases a library that is still loaded
 * before the members holding those devices are destroyed.
 */
#include "usb/usb_scenario.h"

#include "harness/wait.h"

namespace harness::usb {

UsbScenario::~UsbScenario() {
  if (library().loaded()) Release();
}

UsbfsDevice& UsbScenario::AddUsbDevice(emulator::UsbDescriptors descriptors,
                                       const emulator::Options& options) {
  auto entry = std::make_unique<OnTheBus>();
  entry->emulated = std::make_unique<emulator::Device>(options);
  entry->usb = std::make_unique<UsbfsDevice>(std::move(descriptors), entry->emulated.get());
  // Entries live on the heap, so references handed out earlier survive the vector's growth.
  devices_.push_back(std::move(entry));
  return *devices_.back()->usb;
}

int UsbScenario::Release() {
  const Api& api = library().api();
  return ReturnsWithin("release()", kGenerousWait, [&] { return api.release(); });
}

}  // namespace harness::usb
