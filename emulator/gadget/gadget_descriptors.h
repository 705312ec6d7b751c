// What the gadget tells the USB host about itself: the tracking device's
// configuration at both speeds gadgetfs asks for, and the MS OS 1.0
// descriptors through which it announces its device-interface class (the
// kernel's gadgetfs stalls a BOS request itself, so MS OS 2.0 cannot be
// published through it).
#pragma once

#include <cstdint>
#include <string>

#include "emulator/usb_descriptors.h"

namespace emulator {

struct GadgetShape {
  uint16_t vendor = kUsbVendorId;
  uint16_t product = kUsbProductId;
  // An interface without endpoints ahead of the vendor-specific one, which
  // then is interface 1: firmware that must be asked as Windows asks.
  bool leadingInterface = false;
  // The class announced for the vendor-specific interface; empty: no
  // Microsoft OS descriptors at all.
  std::string interfaceGuid = kInterfaceClassGuid;
};

struct GadgetDescriptors {
  UsbDescriptors usb;  // as the host reads them, at high speed
  Bytes fullSpeedConfiguration;
  uint8_t bulkInterface = 0;
};

GadgetDescriptors MakeGadgetDescriptors(const GadgetShape& shape = {});

}  // namespace emulator
