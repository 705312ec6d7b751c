#include "platform/libusb/result_codes.h"

#include "platform/platform.h"

namespace platform::libusb_backend {
namespace {

constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorBusy = 170;
constexpr uint32_t kErrorMoreData = 234;
constexpr uint32_t kErrorIoDevice = 1117;

struct Mapping {
  int libusb;
  uint32_t windows;
};

// A stalled pipe is what WinUSB reports as ERROR_GEN_FAILURE; a time-out is
// the seam's ERROR_SEM_TIMEOUT, which the core turns into ERROR_TIMEOUT.
constexpr Mapping kErrors[] = {
    {LIBUSB_SUCCESS, 0},
    {LIBUSB_ERROR_IO, kErrorIoDevice},
    {LIBUSB_ERROR_INVALID_PARAM, kErrorInvalidParameter},
    {LIBUSB_ERROR_ACCESS, kErrorAccessDenied},  // EACCES on the device node
    {LIBUSB_ERROR_NO_DEVICE, kErrorDeviceNotConnected},
    {LIBUSB_ERROR_NOT_FOUND, kErrorFileNotFound},
    {LIBUSB_ERROR_BUSY, kErrorBusy},  // the interface is claimed by another program
    {LIBUSB_ERROR_TIMEOUT, kErrorSemTimeout},
    {LIBUSB_ERROR_OVERFLOW, kErrorMoreData},
    {LIBUSB_ERROR_PIPE, kErrorGenFailure},
    {LIBUSB_ERROR_INTERRUPTED, kErrorOperationAborted},
    {LIBUSB_ERROR_NO_MEM, kErrorNotEnoughMemory},
    {LIBUSB_ERROR_NOT_SUPPORTED, kErrorNotSupported},
};

constexpr Mapping kTransferStatuses[] = {
    {LIBUSB_TRANSFER_COMPLETED, 0},
    {LIBUSB_TRANSFER_ERROR, kErrorIoDevice},
    {LIBUSB_TRANSFER_TIMED_OUT, kErrorSemTimeout},
    {LIBUSB_TRANSFER_CANCELLED, kErrorOperationAborted},
    {LIBUSB_TRANSFER_STALL, kErrorGenFailure},
    {LIBUSB_TRANSFER_NO_DEVICE, kErrorDeviceNotConnected},
    {LIBUSB_TRANSFER_OVERFLOW, kErrorMoreData},
};

template <size_t N>
uint32_t Lookup(const Mapping (&table)[N], int value) {
  for (const Mapping& mapping : table) {
    if (mapping.libusb == value) return mapping.windows;
  }
  return kErrorGenFailure;  // LIBUSB_ERROR_OTHER and whatever a later libusb adds
}

}  // namespace

uint32_t ErrorFromLibusb(int result) { return Lookup(kErrors, result); }

uint32_t ErrorFromTransfer(libusb_transfer_status status) {
  return Lookup(kTransferStatuses, status);
}

}  // namespace platform::libusb_backend
