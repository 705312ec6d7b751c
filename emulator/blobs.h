// The two configuration blobs a freshly made device holds, generated the
// same way every time.
#pragma once

#include <cstdint>
#include <vector>

namespace emulator {

constexpr uint16_t kBlobSdkConfig = 1;
constexpr uint16_t kBlobCameraCalibration = 8;

// The SDK configuration: INI text.
std::vector<uint8_t> SdkConfigBlob();
// The tracking-camera calibration: a little-endian binary record of two
// cameras and the IMU, closed by a CRC-32.
std::vector<uint8_t> CameraCalibrationBlob();

}  // namespace emulator
