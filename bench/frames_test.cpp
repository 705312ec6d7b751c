// The read stamps find their sample by the bytes written by hand in frames.h: these are checked
// against what the emulated device really sends, and however a host splits its receive.
#include "frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "emulator/device.h"

namespace bench::frames {
namespace {

constexpr uint32_t kTimeoutMs = 1000;

// An IN message as the emulator's server sends it: a status word, then the transfer's bytes.
std::vector<uint8_t> InMessage(emulator::Device& device, uint32_t status = 0) {
  emulator::InTransfer transfer;
  EXPECT_EQ(device.Read(&transfer, kTimeoutMs), emulator::Device::ReadResult::Transfer);
  std::vector<uint8_t> message(kStatusSize + transfer.bytes.size());
  PutLe32(message.data(), status);
  std::copy(transfer.bytes.begin(), transfer.bytes.end(), message.begin() + kStatusSize);
  return message;
}

std::optional<SampleKey> InParts(std::vector<uint8_t>& message, const std::vector<size_t>& sizes,
                                 size_t received) {
  std::vector<iovec> parts;
  size_t at = 0;
  for (size_t size : sizes) {
    parts.push_back({message.data() + at, size});
    at += size;
  }
  return CarriedBy(parts.data(), parts.size(), received);
}

TEST(CarriedByTest, APoseIsKnownByTheSequenceNumberItsSenderPutInIt) {
  emulator::Device device(emulator::Options{emulator::Framing::V1_2, 0, 0});
  emulator::PoseSample pose;
  pose.vectors[kStampSlot][0] = 12345;
  device.SendPose(pose);
  std::vector<uint8_t> message = InMessage(device);
  ASSERT_EQ(message.size(), kStatusSize + kFrameSize);
  // Whole, as a recv takes it; status and frame apart, as the seam and the floor take it; and
  // cut across the record.
  for (const std::vector<size_t>& sizes : std::vector<std::vector<size_t>>{
           {message.size()}, {kStatusSize, kFrameSize}, {1, 3, 100, 7, 165}}) {
    const std::optional<SampleKey> key = InParts(message, sizes, message.size());
    ASSERT_TRUE(key.has_value()) << sizes.size() << " parts";
    EXPECT_EQ(key->type, kTypePose);
    EXPECT_EQ(key->value, 12345u);
  }
}

TEST(CarriedByTest, AnImuSampleIsKnownByItsTimeStamp) {
  emulator::Device device(emulator::Options{emulator::Framing::V1_2, 0, 0});
  emulator::ImuSample imu;
  imu.timestamp = 987654321012;
  device.SendImu(imu);
  std::vector<uint8_t> message = InMessage(device);
  const std::optional<SampleKey> key = InParts(message, {kStatusSize, kFrameSize}, message.size());
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->type, kTypeImu);
  EXPECT_EQ(key->value, 987654321012u);
}

TEST(CarriedByTest, AResponseIsNoticedAndAFailedReadOrAShortOneCarriesNothing) {
  emulator::Device device(emulator::Options{emulator::Framing::V1_2, 0, 0});
  device.SendResponse(237, {1, 0, 0, 0});
  std::vector<uint8_t> response = InMessage(device);
  const std::optional<SampleKey> key = InParts(response, {response.size()}, response.size());
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->type, kTypeResponse);

  emulator::PoseSample pose;
  pose.vectors[kStampSlot][0] = 7;
  device.SendPose(pose);
  std::vector<uint8_t> failed = InMessage(device, 31);
  EXPECT_FALSE(InParts(failed, {failed.size()}, failed.size()).has_value());
  device.SendPose(pose);
  std::vector<uint8_t> cut = InMessage(device);
  // Received only up to the stamp's slot.
  EXPECT_FALSE(InParts(cut, {cut.size()}, kInFrameOffset + kBodyOffset + kStampOffset).has_value());
  EXPECT_TRUE(InParts(cut, {cut.size()}, cut.size()).has_value());
}

}  // namespace
}  // namespace bench::frames
