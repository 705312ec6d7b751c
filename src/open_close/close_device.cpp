#include "protocol/usb_interface.h"
#include "sensor/library_state.h"
#include "sensor/sensor_data.h"
#include "stream/reader_thread.h"

namespace {

// Longer than one pipe time-out: a reader that is still not back has a read
// that does not time out (its policy could not be set) and must be aborted.
constexpr uint32_t kReaderGraceMs = 1000;
constexpr uint32_t kAbortRetryMs = 100;
// A device answers in well under a millisecond; a transaction still waiting
// after this long is taken to get no answer.
constexpr uint32_t kTransactionGraceMs = 1000;

}  // namespace

CSensorData::~CSensorData() {
  // At process exit the other threads are already gone, perhaps holding the
  // command lock: the system closes the handles.
  if (platform::ProcessIsEnding()) {
    return;
  }
  // exit() in a callback runs this on the reader itself, which cannot wait
  // for itself. The process is ending: only the threads that wait on this
  // object's events are woken, so that their events can go.
  if (OnReaderThread()) {
    CancelRestart();
    m_commandGate.Shut(0);
    if (ResponseEvent* event = m_hResponseEvent.load()) {
      event->Cancel();
    }
    return;
  }
  CloseDevice();
}

void CSensorData::EndTransactions() {
  // The reader still runs, so the transaction in flight gets its answer.
  if (m_commandGate.Shut(kTransactionGraceMs)) {
    return;
  }
  // It gets none: end its wait, and its write if the device never takes it
  // (a write whose time-out policy could not be set waits without limit).
  do {
    if (ResponseEvent* event = m_hResponseEvent.load()) {
      event->Cancel();
    }
    platform::AbortPipe(loadWinUsb(), kBulkOutPipe);
  } while (!m_commandGate.WaitIdle(kAbortRetryMs));
}

void CSensorData::CloseDevice() {
  // A restart makes no further attempt, and the watchdog starts none.
  CancelRestart();
  EndTransactions();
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
