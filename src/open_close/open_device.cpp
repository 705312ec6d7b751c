/*
 * Finds the device, opens it and starts the reader thread. The discovery leaves the path in
 * g_szDevicePath; OpenDevice turns it into a device handle and then a USB handle, sets the pipe
 * policies, creates the response event, starts the reader and only then lets commands in. It
 * expects nothing to be open, so a caller checks IsOpen and closes first.
 */
#include <cwchar>
#include <vector>

#include "diagnostics/logging.h"
#include "protocol/usb_interface.h"
#include "sensor/library_state.h"
#include "sensor/sensor_data.h"
#include "stream/reader_thread.h"

namespace {

// One pipe policy to set. `length` is the number of bytes handed over from `value`, and `failure`
// is a printf format that takes the pipe number.
struct PolicySetting {
  uint8_t pipe;
  uint32_t policy;
  uint32_t length;
  uint32_t value;
  const char* failure;
};

constexpr char kTimeoutFailure[] = "failed to set PIPE_TRANSFER_TIMEOUT for control endpoint %02X";
constexpr char kShortTerminateFailure[] =
    "failed to disable SHORT_PACKET_TERMINATE for endpoint %02X";
constexpr char kIgnoreShortFailure[] = "failed to disable IGNORE_SHORT_PACKETS for endpoint %02X";
constexpr char kPartialReadsFailure[] = "failed to enable ALLOW_PARTIAL_READS for endpoint %02X";
constexpr char kAutoClearFailure[] = "failed to enable AUTO_CLEAR_STALL for endpoint %02X";

// The time-outs bound each transfer, so the reader comes back regularly and closing need not wait
// for data. With IGNORE_SHORT_PACKETS off, a read ends at a short packet instead of waiting for a
// full buffer.
constexpr PolicySetting kPolicies[] = {
    {kControlPipe, platform::kPipeTransferTimeout, 4, kPipeTimeoutMs, kTimeoutFailure},
    {kBulkOutPipe, platform::kPipeTransferTimeout, 4, kPipeTimeoutMs, kTimeoutFailure},
    {kBulkOutPipe, platform::kShortPacketTerminate, 1, 0, kShortTerminateFailure},
    {kBulkOutPipe, platform::kIgnoreShortPackets, 1, 0, kIgnoreShortFailure},
    {kBulkOutPipe, platform::kAllowPartialReads, 1, 1, kPartialReadsFailure},
    {kBulkOutPipe, platform::kAutoClearStall, 1, 1, kAutoClearFailure},
    {kBulkInPipe, platform::kPipeTransferTimeout, 4, kPipeTimeoutMs, kTimeoutFailure},
    {kBulkInPipe, platform::kShortPacketTerminate, 1, 0, kShortTerminateFailure},
    {kBulkInPipe, platform::kIgnoreShortPackets, 1, 0, kIgnoreShortFailure},
    {kBulkInPipe, platform::kAllowPartialReads, 1, 1, kPartialReadsFailure},
    {kBulkInPipe, platform::kAutoClearStall, 1, 1, kAutoClearFailure},
};

void SetPipePolicies(platform::UsbHandle usb) {
  for (const PolicySetting& setting : kPolicies) {
    // Low byte first, so a one-byte policy finds its value in value[0]: 1 is stored as 01 00 00
    // 00, and length 1 hands over just the 01.
    uint8_t value[4];
    StoreLe32(value, setting.value);
    // A policy that cannot be set is logged and the opening goes on. CloseDevice allows for a
    // missing time-out by aborting the pipe.
    if (!platform::SetPipePolicy(usb, setting.pipe, setting.policy, setting.length, value)) {
      g_logging.Log(LOG_ERROR, setting.failure, setting.pipe);
    }
  }
}

// A place the discovery passed over is told before what came of it.
void LogDiscoveryNote() {
  const char* note = platform::DiscoveryNote();
  if (*note != '\0') {
    g_logging.Log(LOG_WARNING, "[WinUSB] %s", note);
  }
}

// Finds the first present interface of the device class and stores its path
// in g_szDevicePath. False, with the cause logged, when there is none.
bool FindDevicePath() {
  platform::Guid deviceClass{};
  if (!platform::GuidFromString(kDeviceInterfaceClass, &deviceClass)) {
    g_logging.Log(LOG_ERROR, "[WinUSB] Failed to convert GUID from string");
    g_logging.Log(LOG_ERROR, "[WinUSB] USB bulk device not found");
    return false;
  }
  uint32_t size = 0;
  if (platform::InterfaceListSize(deviceClass, &size) != platform::kCrSuccess) {
    LogDiscoveryNote();
    g_logging.Log(LOG_ERROR, "[WinUSB] Failed to get device interface list size");
    g_logging.Log(LOG_ERROR, "[WinUSB] USB bulk device not found");
    return false;
  }
  // One extra terminator keeps the first path terminated whatever the list holds.
  std::vector<wchar_t> list(static_cast<size_t>(size) + 1, L'\0');
  // Passes size without the extra element, so the last terminator stays out of the call's reach.
  // With size 0 the list still has one element for the check of list[0].
  const uint32_t listed = platform::InterfaceList(deviceClass, list.data(), size);
  LogDiscoveryNote();
  if (listed != platform::kCrSuccess || list[0] == L'\0') {
    g_logging.Log(LOG_ERROR, "[WinUSB] USB bulk device not found");
    return false;
  }
  size_t length = std::wcslen(list.data());
  // The terminator needs a place too: with a capacity of 260, a path of 259 characters fits and
  // one of 260 is refused.
  if (length >= kPathCapacity) {
    g_logging.Log(LOG_ERROR, "[WinUSB] Device path too long (%u characters, at most %u)",
                  static_cast<unsigned>(length), static_cast<unsigned>(kPathCapacity - 1));
    return false;
  }
  std::wmemcpy(g_szDevicePath, list.data(), length + 1);
  // As UTF-8 text: a %ls conversion would follow the C locale, and fail on a
  // path outside ASCII in the default one.
  char path[kPathCapacity * 4];
  // UTF-8 needs at most four bytes per character, hence the buffer of four times the path
  // capacity.
  platform::NarrowText(g_szDevicePath, path, sizeof path);
  g_logging.Log(LOG_INFO, "[WinUSB] Got device path of USB bulk device: %s", path);
  return true;
}

}  // namespace

// True while any one handle is left, so an opening that stopped halfway also counts and gets
// closed before the next.
bool CSensorData::IsOpen() const {
  return m_hReaderThread != nullptr || m_hResponseEvent.load() != nullptr ||
         loadWinUsb() != nullptr || m_hDevice != nullptr;
}

int CSensorData::OpenDevice(int32_t version) {
  m_nProtocolVersion.store(version);
  if (!FindDevicePath()) {
    return -1;
  }
  uint32_t error = 0;
  m_hDevice = platform::OpenDevice(g_szDevicePath, &error);
  if (m_hDevice == nullptr) {
    g_logging.Log(LOG_ERROR, "[WinUSB] Failed to open device, last error %d",
                  static_cast<int>(error));
    return -1;
  }
  platform::UsbHandle usb = platform::InitializeUsb(m_hDevice, &error);
  if (usb == nullptr) {
    g_logging.Log(LOG_ERROR, "[WinUSB] Failed to invoke WinUsb_Initialize, last error %d",
                  static_cast<int>(error));
    platform::CloseDevice(m_hDevice);
    // Cleared so that IsOpen does not report a handle that is already closed.
    m_hDevice = nullptr;
    return -1;
  }
  m_hWinUsb.store(usb, std::memory_order_release);
  SetPipePolicies(usb);
  m_responseEvent.Create();
  // Set before the reader starts and before the gate opens, so both find the event in place.
  m_hResponseEvent.store(&m_responseEvent);
  m_bRestartCancelled.store(false);
  // The reader of this opening must not write with the path of an earlier one
  // while the set-up below replaces it.
  m_bRawDataEnabled.store(0);
  // CloseDevice leaves this at 1, so it has to be cleared before the new thread starts.
  m_bStop.store(0);
  m_hReaderThread = platform::StartThread(ReaderThreadProc, this);
  if (m_hReaderThread == nullptr) {
    // The handles and the event stay set here: IsOpen then returns true, and CloseDevice releases
    // them. The command gate has not been opened.
    return -1;
  }
  // Opened only once the reader runs, because a command's answer arrives through that thread.
  m_commandGate.Open();
  g_logging.Log(LOG_INFO, "Initial successfully");
  SetUpRawRecording();
  return 0;
}
