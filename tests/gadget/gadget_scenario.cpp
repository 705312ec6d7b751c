/*
 * Builds the emulated device and then the gadget that serves it, and releases the library under a
 * time limit, from the destructor too, while both still exist.
 */
#include "gadget/gadget_scenario.h"

#include "harness/wait.h"

namespace harness::gadget {

emulator::GadgetShape Shape(bool leadingInterface, std::string interfaceGuid, uint16_t product) {
  emulator::GadgetShape shape;
  shape.leadingInterface = leadingInterface;
  shape.interfaceGuid = std::move(interfaceGuid);
  shape.product = product;
  return shape;
}

GadgetScenario::~GadgetScenario() {
  if (library().loaded()) Release();
}

PluggedGadget& GadgetScenario::AddGadget(const emulator::GadgetShape& shape,
                                         const emulator::Options& options) {
  // Call once per test: a second call would destroy the first device while its gadget still refers
  // to it.
  emulated_ = std::make_unique<emulator::Device>(options);
  gadget_ = std::make_unique<PluggedGadget>(*emulated_, shape);
  return *gadget_;
}

int GadgetScenario::Release() {
  const Api& api = library().api();
  return ReturnsWithin("release()", kGenerousWait, [&] { return api.release(); });
}

}  // namespace harness::gadget
