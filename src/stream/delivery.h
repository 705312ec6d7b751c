// Hands samples from the reader's receive buffer to the host's callbacks.
#pragma once

#include <cstdint>

#include "stream/reader_thread.h"

class CSensorData;

double HostTimeNs();
void DeliverPose(CSensorData& sensor, ReaderRun& run, const uint8_t* record);
void DeliverImu(CSensorData& sensor, const uint8_t* record);
void NotifyReadError(CSensorData& sensor, const ReaderRun& run, uint32_t error);

// The watchdog's step for a read that timed out.
void CountReadTimeout(CSensorData& sensor, ReaderRun& run);
