#include "interface/library_state.h"
#include "interface/sensor_data.h"
#include "usb/device_interface.h"

namespace {

// Longer than one pipe time-out: a reader that is still not back has a read
// that does not time out (its policy could not be set) and must be aborted.
constexpr uint32_t kReaderGraceMs = 1000;
constexpr uint32_t kAbortRetryMs = 100;

}  // namespace

CSensorData::~CSensorData() {
  // At process exit the other threads are already gone, perhaps holding the
  // command lock or being the reader itself: the system closes the handles.
  if (!platform::ProcessIsEnding()) {
    CloseDevice();
  }
}

void CSensorData::CloseDevice() {
  // A transaction waiting now, or starting before the event is gone, fails at
  // once instead of waiting on an event that is being closed.
  if (ResponseEvent* event = m_hResponseEvent.load()) {
    event->Cancel();
  }
  if (m_hReaderThread != nullptr) {
    m_bStop.store(1);
    if (!platform::WaitThread(m_hReaderThread, kReaderGraceMs)) {
      do {
        platform::AbortPipe(loadWinUsb(), kBulkInPipe);
      } while (!platform::WaitThread(m_hReaderThread, kAbortRetryMs));
    }
    platform::CloseThread(m_hReaderThread);
    m_hReaderThread = nullptr;
  }
  // With the reader gone no new restart can begin; a running one ends now.
  JoinRestart();
  std::lock_guard<std::mutex> lock(g_commandMutex);
  m_hResponseEvent.store(nullptr);
  if (platform::UsbHandle usb = loadWinUsb()) {
    platform::FreeUsb(usb);
    m_hWinUsb.store(nullptr);
  }
  if (m_hDevice != nullptr) {
    platform::CloseDevice(m_hDevice);
    m_hDevice = nullptr;
  }
}
