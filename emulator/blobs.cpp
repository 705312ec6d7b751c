/*
 * Builds both blobs in memory from constants and the camera index alone, reading nothing from
 * outside. The configuration is text, put together from formatted pieces. The calibration is
 * binary, and each Put helper grows the vector by the bytes it writes, so the order of the calls
 * is the record's layout: moving one shifts everything behind it. The checksum has to come last
 * because it covers all the bytes before it.
 */
#include "blobs.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "little_endian.h"

namespace emulator {
namespace {

// Both blobs loop up to this count, but the camera helpers know only two sides: index 0 is left
// and any other index counts as right.
constexpr int kCameraCount = 2;
constexpr int kExposureSteps = 24;
constexpr size_t kRadialLutSize = 512;
constexpr uint16_t kCalibrationVersion = 3;
constexpr uint32_t kFisheyeKannalaBrandt = 1;

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void Append(std::string* text, const char* format, ...) {
  // One call adds at most 159 characters; vsnprintf cuts the rest without notice, so a longer
  // piece has to be split over several calls.
  char line[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  *text += line;
}

void AppendCameraSection(std::string* text, int camera) {
  Append(text, "\n[camera.%d]\n", camera);
  Append(text, "name = %s\n", camera == 0 ? "tracking-left" : "tracking-right");
  Append(text, "resolution = 640x480\nformat = Y8\nframe_rate_hz = 30\n");
  // Camera 0 gets 4000 and 1.50, camera 1 gets 4250 and 1.75.
  Append(text, "exposure_us = %d\ngain = %.2f\n", 4000 + 250 * camera, 1.5 + 0.25 * camera);
  Append(text, "auto_exposure = true\nae_target_luma = %d\nae_damping = 0.35\n", 110 + camera);
  // Exposure and gain the auto-exposure steps through, darkest scene first.
  for (int step = 0; step < kExposureSteps; ++step) {
    // Runs from 500 and 1.000 (step 0, camera 0) to 500 + 13800 + 50 = 14350 and 3.875 (step 23,
    // camera 1).
    Append(text, "ae_table.%02d = %d,%.3f\n", step, 500 + step * 600 + camera * 50,
           1.0 + 0.125 * step);
  }
  Append(text, "strobe_offset_us = %d\n", 120 + 15 * camera);
}

void PutFloats(std::vector<uint8_t>* out, std::initializer_list<float> values) {
  for (float value : values) {
    // The place is kept as an index, and data() is asked for again after the resize, because
    // growing may move the buffer.
    const size_t at = out->size();
    out->resize(at + 4);
    PutFloat(out->data() + at, value);
  }
}

void PutU32(std::vector<uint8_t>* out, uint32_t value) {
  const size_t at = out->size();
  out->resize(at + 4);
  PutLe32(out->data() + at, value);
}

void PutU16(std::vector<uint8_t>* out, uint16_t value) {
  const size_t at = out->size();
  out->resize(at + 2);
  PutLe16(out->data() + at, value);
}

void PutCamera(std::vector<uint8_t>* out, int camera) {
  // The sign mirrors the small differences between the cameras: the first float below is 277.61
  // for camera 0 and 279.01 for camera 1.
  const float side = camera == 0 ? -1.0f : 1.0f;
  PutU16(out, 640);
  PutU16(out, 480);
  PutFloats(out, {278.31f + 0.7f * side, 278.05f - 0.4f * side, 319.2f + 1.3f * side,
                  241.6f - 0.9f * side});
  PutU32(out, kFisheyeKannalaBrandt);
  PutFloats(out, {-0.0131f, 0.0487f - 0.001f * side, -0.0419f, 0.0117f});
  // Camera to IMU: each camera toes out by a few degrees, 32 mm off centre.
  const float angle = 0.087f * side;
  // A rotation about the y axis, row by row. Only the sine changes sign with the side, so the two
  // cameras' matrices are each other's transpose.
  PutFloats(out, {std::cos(angle), 0.0f, std::sin(angle),  //
                  0.0f, 1.0f, 0.0f,                        //
                  -std::sin(angle), 0.0f, std::cos(angle)});
  PutFloats(out, {0.032f * side, 0.0015f, -0.0124f});
  PutFloats(out, {0.00035f * side});  // camera to IMU clock offset, s
  // Fisheye lookup: the distorted radius of evenly spaced ray angles up to
  // 1.6 rad, as a fraction of that angle.
  for (size_t i = 0; i < kRadialLutSize; ++i) {
    // Entry 256 has theta 0.8, distorted to about 0.8093 and stored as 0.5058. The last entry
    // stops one step short of 1.6, and late entries exceed 1. No term depends on the camera, so
    // both get the same table.
    const double theta = 1.6 * static_cast<double>(i) / kRadialLutSize;
    const double distorted = theta * (1.0 - 0.0131 * theta * theta + 0.0487 * std::pow(theta, 4));
    PutFloats(out, {static_cast<float>(distorted / 1.6)});
  }
}

// Appends 28 floats, 112 bytes: for each of the two sensors a bias of 3 and a matrix of 9, then
// the 4 noise values.
void PutImu(std::vector<uint8_t>* out) {
  PutFloats(out, {0.021f, -0.034f, 0.012f});  // accelerometer bias, m/s^2
  PutFloats(out, {1.0012f, 0.0003f, -0.0008f, 0.0f, 0.9987f, 0.0005f, 0.0f, 0.0f, 1.0004f});
  PutFloats(out, {0.0011f, -0.0007f, 0.0004f});  // gyroscope bias, rad/s
  PutFloats(out,
            {0.9994f, -0.0002f, 0.0006f, 0.0001f, 1.0009f, -0.0004f, -0.0003f, 0.0002f, 0.9998f});
  // Noise densities and random walks of accelerometer and gyroscope.
  PutFloats(out, {0.0016f, 0.00012f, 0.00017f, 0.0000019f});
}

uint32_t Crc32(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    // The negated low bit is a mask of all ones or all zeros, so the polynomial is applied only
    // when a 1 is shifted out, without a branch. With the inverted start value and result this is
    // the common reflected CRC-32; empty input gives 0.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace

std::vector<uint8_t> SdkConfigBlob() {
  std::string text;
  Append(&text, "; Tracker SDK configuration\n");
  Append(&text, "\n[device]\nmodel = QM6-HMD\nserial = QM6-000417\nfirmware = 2.7.14\n");
  Append(&text, "hardware_revision = C\nusb_protocol = 1.2\n");
  Append(&text, "\n[imu]\nsample_rate_hz = 1000\naccel_range_g = 8\ngyro_range_dps = 2000\n");
  Append(&text, "mag_rate_hz = 100\nlow_pass_hz = 184\ntemperature_compensation = true\n");
  for (int camera = 0; camera < kCameraCount; ++camera) AppendCameraSection(&text, camera);
  Append(&text, "\n[filter]\norientation_gain = 0.015\nposition_gain = 0.08\n");
  Append(&text, "velocity_gain = 0.12\ngyro_bias_gain = 0.0004\naccel_bias_gain = 0.0002\n");
  Append(&text, "outlier_threshold_sigma = 3.5\nmax_feature_count = 120\n");
  Append(&text, "\n[tracking]\ndefault_mode = positional\n");
  Append(&text, "supported_modes = rotational,positional,rotational_mag\n");
  Append(&text, "pose_rate_hz = 500\nprediction_ms = 16.0\nrelocalization = true\n");
  Append(&text, "lost_timeout_ms = 1500\nmap_size_limit_kb = 4096\n");
  Append(&text, "\n[magnetometer]\ncalibrated = true\nhard_iron_ut = 1.20,-0.85,0.40\n");
  Append(&text, "soft_iron_row0 = 1.012,0.004,-0.002\nsoft_iron_row1 = 0.004,0.991,0.003\n");
  Append(&text, "soft_iron_row2 = -0.002,0.003,1.006\n");
  // No terminating zero is added: the blob's size is exactly the text's length.
  return {text.begin(), text.end()};
}

std::vector<uint8_t> CameraCalibrationBlob() {
  std::vector<uint8_t> blob = {'Q', 'M', 'C', 'C'};
  PutU16(&blob, kCalibrationVersion);
  PutU16(&blob, kCameraCount);
  for (int camera = 0; camera < kCameraCount; ++camera) PutCamera(&blob, camera);
  PutImu(&blob);
  // The checksum is worked out before PutU32 grows the blob, so it covers the first 4400 bytes: 8
  // of header, 2140 for each camera and 112 for the IMU. The whole blob has 4404.
  PutU32(&blob, Crc32(blob));
  return blob;
}

}  // namespace emulator
