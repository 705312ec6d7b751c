/*
 * Computes pose and IMU samples of a moving head from a timestamp alone. Head angles and position
 * are sine waves whose derivatives are written out, so linear velocity and acceleration match the
 * position without differencing samples. HeadPose reports the waves in the world frame; HeadImu
 * evaluates the same waves and turns the results into the head's frame. No state is kept between
 * calls, so samples can be requested in whatever order.
 */
#include "motion.h"

#include <array>
#include <cmath>

#include "little_endian.h"

namespace emulator {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kGravity = 9.80665;
constexpr float kEarthField[3] = {21.5f, -42.0f, 4.8f};  // uT, a mid-latitude field
constexpr uint32_t kAllAxesValid = 0x7;                  // accel, gyro, mag

// A sine around `offset`, with its first and second time derivatives; the phase is in radians. For
// kYaw, Omega is 2π * 0.15 = 0.942, so the yaw rate peaks at 0.35 * 0.942 = 0.33 rad/s.
struct Wave {
  double amplitude;
  double hertz;
  double phase;
  double offset;

  double At(double t) const { return offset + amplitude * std::sin(Omega() * t + phase); }
  double Rate(double t) const { return amplitude * Omega() * std::cos(Omega() * t + phase); }
  double Acceleration(double t) const {
    return -amplitude * Omega() * Omega() * std::sin(Omega() * t + phase);
  }
  double Omega() const { return kTwoPi * hertz; }
};

// Head angles in radians: yaw about +Y (up), pitch about +X, roll about +Z.
constexpr Wave kYaw{0.35, 0.15, 0.0, 0.0};
constexpr Wave kPitch{0.12, 0.23, 0.5, 0.0};
constexpr Wave kRoll{0.04, 0.31, 1.0, 0.0};
// Head position in metres, eye height 1.6 m.
constexpr Wave kSway[3] = {{0.03, 0.20, 0.0, 0.0}, {0.01, 0.40, 0.3, 1.6}, {0.02, 0.17, 0.8, 0.0}};

using Quaternion = std::array<double, 4>;  // x, y, z, w

// Hamilton product with w stored last. It does not commute: the result applies b first, then a.
Quaternion Multiply(const Quaternion& a, const Quaternion& b) {
  return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
          a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
          a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
          a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

// Unit quaternions carry half the angle: a yaw of 0.35 rad gives y = sin(0.175) = 0.174 and w =
// 0.985. `axis` must be 0 to 2, as index 3 is w.
Quaternion AboutAxis(int axis, double angle) {
  Quaternion q{0.0, 0.0, 0.0, std::cos(angle / 2)};
  q[static_cast<size_t>(axis)] = std::sin(angle / 2);
  return q;
}

// Taking head axes to world axes, this applies roll first, then pitch, then yaw.
Quaternion HeadOrientation(double t) {
  return Multiply(Multiply(AboutAxis(1, kYaw.At(t)), AboutAxis(0, kPitch.At(t))),
                  AboutAxis(2, kRoll.At(t)));
}

// A world vector as the head-fixed sensor sees it: rotated by the inverse.
std::array<double, 3> ToBody(const Quaternion& q, const std::array<double, 3>& v) {
  // For a unit quaternion the conjugate is the inverse. Putting it on the left turns world into
  // head; swapping the two would turn the other way.
  const Quaternion conjugate{-q[0], -q[1], -q[2], q[3]};
  const Quaternion rotated = Multiply(Multiply(conjugate, {v[0], v[1], v[2], 0.0}), q);
  return {rotated[0], rotated[1], rotated[2]};
}

double Seconds(int64_t ns) { return static_cast<double>(ns) * 1e-9; }

void PutFloats(uint8_t* at, const std::array<double, 3>& values) {
  for (size_t i = 0; i < 3; ++i) PutFloat(at + 4 * i, static_cast<float>(values[i]));
}

}  // namespace

PoseSample HeadPose(uint64_t timestampNs) {
  const double t = Seconds(static_cast<int64_t>(timestampNs));
  PoseSample pose;
  pose.timestamp = timestampNs;
  const Quaternion q = HeadOrientation(t);
  for (size_t i = 0; i < 4; ++i) pose.orientation[i] = static_cast<float>(q[i]);
  for (size_t i = 0; i < 3; ++i) {
    pose.position[i] = static_cast<float>(kSway[i].At(t));
    pose.vectors[0][i] = static_cast<float>(kSway[i].Rate(t));
    pose.vectors[2][i] = static_cast<float>(kSway[i].Acceleration(t));
  }
  // The waves are listed by axis, so that index 0 is pitch and not yaw.
  const Wave* angles[3] = {&kPitch, &kYaw, &kRoll};  // about X, Y, Z
  for (size_t i = 0; i < 3; ++i) {
    pose.vectors[1][i] = static_cast<float>(angles[i]->Rate(t));
    pose.vectors[3][i] = static_cast<float>(angles[i]->Acceleration(t));
  }
  return pose;
}

ImuSample HeadImu(int64_t timestampNs, uint32_t sequence) {
  const double t = Seconds(timestampNs);
  const Quaternion q = HeadOrientation(t);
  // The accelerometer feels the head's acceleration plus the reaction to gravity.
  const std::array<double, 3> specificForce{
      kSway[0].Acceleration(t), kSway[1].Acceleration(t) + kGravity, kSway[2].Acceleration(t)};
  ImuSample imu;
  imu.timestamp = timestampNs;
  // Gravity was added along world Y before this rotation, so a tilted head sees it spread over its
  // axes. A level head without acceleration would read (0, 9.80665, 0).
  PutFloats(imu.data2, ToBody(q, specificForce));
  PutFloats(imu.data2 + 12, ToBody(q, {kPitch.Rate(t), kYaw.Rate(t), kRoll.Rate(t)}));
  PutFloats(imu.data2 + 24, ToBody(q, {kEarthField[0], kEarthField[1], kEarthField[2]}));
  // Three triples of 12 bytes end at 36. The value swings between 36.3 and 36.7 with a period of
  // 100 s.
  PutFloat(imu.data2 + 36, static_cast<float>(36.5 + 0.2 * std::sin(kTwoPi * 0.01 * t)));
  PutLe32(imu.data1, sequence);
  PutLe32(imu.data1 + 4, kAllAxesValid);
  return imu;
}

}  // namespace emulator
