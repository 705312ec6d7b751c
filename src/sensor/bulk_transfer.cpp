#include "protocol/usb_interface.h"
#include "sensor/sensor_data.h"

namespace {

// The one place where transfer errors are mapped: WinUSB's expired pipe
// time-out becomes ERROR_TIMEOUT, which is what every caller tests for.
uint32_t TransferResult(uint32_t error) {
  return error == platform::kErrorSemTimeout ? platform::kErrorTimeout : error;
}

}  // namespace

uint32_t CSensorData::WinUSBBulkWrite(const uint8_t* frame, uint32_t length) {
  platform::UsbHandle usb = loadWinUsb();
  if (usb == nullptr) {
    return platform::kErrorInvalidHandle;
  }
  uint32_t written = 0;
  return TransferResult(platform::WritePipe(usb, kBulkOutPipe, frame, length, &written));
}

uint32_t CSensorData::WinUSBBulkRead(uint8_t* buffer, uint32_t capacity) {
  platform::UsbHandle usb = loadWinUsb();
  if (usb == nullptr) {
    return platform::kErrorInvalidHandle;
  }
  uint32_t read = 0;
  return TransferResult(platform::ReadPipe(usb, kBulkInPipe, buffer, capacity, &read));
}
