// The doubles' way to the emulated devices: the bridge that the test host
// exports. Outside a test host there is none, and the doubles then behave
// as a machine without the device.
#pragma once

#include <windows.h>

#include "bridge/emulator_bridge.h"

inline const SdqBridge* FindBridge() {
  static const SdqBridge* const bridge = []() -> const SdqBridge* {
    const FARPROC found = GetProcAddress(GetModuleHandleW(nullptr), "SdqEmulatorBridge");
    if (found == nullptr) {
      return nullptr;
    }
    // void (*)() is the function type that converts to every other one.
    const auto lookup =
        reinterpret_cast<SdqEmulatorBridgeFunction>(reinterpret_cast<void (*)()>(found));
    return lookup();
  }();
  return bridge;
}
