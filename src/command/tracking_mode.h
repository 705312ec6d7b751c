// get_tracking_mode's reading: the tracking mode and the supported ones, as
// the device names them, turned into the header's mode numbers.
#pragma once

class CSensorData;

// 0, or 1 when a parameter could not be read. Either pointer may be null.
int ReadTrackingMode(CSensorData& sensor, int* mode, int* supportedModes);
