// The restart's signals, which a stop, a closing and the restart itself give
// one another through the sensor object.
#include "sensor/sensor_data.h"

bool CSensorData::RestartMayGoOn(uint32_t armEpoch) const {
  return !m_bRestartCancelled.load() && armEpoch == m_nStopEpoch.load();
}

void CSensorData::WakeRestart() {
  { std::lock_guard<std::mutex> lock(m_restartMutex); }
  m_restartWake.notify_all();
}

void CSensorData::CancelRestart() {
  {
    std::lock_guard<std::mutex> lock(m_restartMutex);
    m_bRestartCancelled.store(true);
  }
  m_restartWake.notify_all();
}
