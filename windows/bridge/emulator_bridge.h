// How the winusb.dll and cfgmgr32.dll doubles reach the emulated devices.
// The devices live in the test host's process, which exports
// SdqEmulatorBridge; each double looks it up in the process's main module.
// Only plain types cross, since every module carries its own C++ run-time.
#pragma once

#include <stdint.h>

extern "C" {

enum SdqReadResult : int32_t { kSdqTransfer = 0, kSdqTimeout = 1, kSdqDisconnected = 2 };

// A read that waits without a time limit.
constexpr uint32_t kSdqNoTimeout = 0xFFFFFFFFu;

struct SdqBridge {
  // The configuration manager's answers for the interface class (16 bytes,
  // the GUID as laid out in memory): the size of the list in wide
  // characters, final terminators included, and the list itself: each path
  // terminated, then an empty string. Each returns a CR code.
  uint32_t (*interfaceListSize)(const uint8_t* classGuid, uint32_t* size);
  uint32_t (*interfaceList)(const uint8_t* classGuid, wchar_t* buffer, uint32_t capacity);

  // The device behind a file handle that the library opened on one of the
  // listed paths, after the device's own answer to being initialised: the
  // device, or null with the Windows error code in *error.
  void* (*initialize)(void* file, uint32_t* error);
  // The device's answer to a pipe policy: non-zero when it takes it.
  int32_t (*setPipePolicy)(void* device, uint8_t pipe, uint32_t policy, const uint8_t* value,
                           uint32_t length);
  // One OUT transfer: non-zero when the device took it, 0 when it never will.
  int32_t (*write)(void* device, const uint8_t* data, uint32_t length);
  // The next IN transfer, waiting at most timeoutMs (kSdqNoTimeout: no
  // limit). On kSdqTransfer, *status is 0 and at most `capacity` bytes are in
  // the buffer (their count in *length), or *status is the Windows error code
  // that this read fails with.
  SdqReadResult (*read)(void* device, uint32_t timeoutMs, uint32_t* status, uint8_t* buffer,
                        uint32_t capacity, uint32_t* length);
  // Ends every read in progress on the device with kSdqTimeout.
  void (*wakeReaders)(void* device);
};

using SdqEmulatorBridgeFunction = const SdqBridge* (*)();

}  // extern "C"
