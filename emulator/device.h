// The emulated tracking device: what stands at the other end of the USB
// cable. It speaks one framing chosen when it is made, answers every command
// over its parameter store and blobs, streams poses and IMU samples while VR
// mode is on, and injects faults on demand. It knows nothing of sockets or
// of the library: a transport (the POSIX socket server, or the Windows test
// doubles) moves its transfers.
//
// Thread-safe: the transport, the stream generator and a test may call it at
// the same time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace emulator {

enum class Framing : int { V1_0 = 0, V1_1 = 1, V1_2 = 2 };

// Inbound frame sizes per framing: what one IN transfer of the host holds.
size_t InFrameSize(Framing framing);
size_t OutFrameSize(Framing framing);

struct Options {
  Framing framing = Framing::V1_2;
  unsigned poseHz = 500;  // 0: no automatic poses
  unsigned imuHz = 1000;  // 0: no automatic IMU samples
};

// One IN transfer as the host's read will see it: status 0 and the bytes, or
// a Windows error code that this read fails with.
struct InTransfer {
  uint32_t status = 0;
  std::vector<uint8_t> bytes;
};

// Values of one pose; the generator fills them for a slowly moving head.
struct PoseSample {
  float orientation[4] = {0, 0, 0, 1};  // x, y, z, w
  float position[3] = {0, 0, 0};
  uint64_t timestamp = 0;  // device time, ns
  float vectors[4][3] = {};
  // In bytes 28 to 31 of the record, which the library hands on but does not
  // read: the generated stream numbers its poses, so that a host sees every
  // loss, duplicate or reordering.
  uint32_t sequence = 0;
};

struct ImuSample {
  uint8_t data2[96] = {};
  int64_t timestamp = 0;   // device time, ns
  uint8_t data1[64] = {};  // leading bytes of the data1 block
};

// How the device answers a command, replacing the normal answer once.
struct Reply {
  enum class Kind { Normal, None, Empty, Payload };
  Kind kind = Kind::Normal;
  std::optional<uint8_t> code;   // response code instead of the complement
  std::vector<uint8_t> payload;  // for Payload: the reply's payload bytes
  uint32_t delayMs = 0;          // sent this much later (a late reply)
};

struct PolicyCall {
  uint8_t pipe;
  uint32_t policy;
  std::vector<uint8_t> value;
};

class Device {
 public:
  explicit Device(Options options = {});
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  Framing framing() const { return options_.framing; }

  // ---- Transport side ------------------------------------------------------

  // CreateFileW and WinUsb_Initialize on the device: 0 or the injected error.
  uint32_t Open();
  uint32_t Initialize();
  // Recorded; fails when a fault was injected for that pipe and policy.
  bool SetPipePolicy(uint8_t pipe, uint32_t policy, const std::vector<uint8_t>& value);
  // An OUT transfer on pipe 0x03. False: the device did not take it (the
  // transport then lets the host's write time out).
  bool Write(const uint8_t* data, size_t length);
  // For a transport that hands writes over in two steps: whether the device
  // would take a write now. One it would not take counts as refused.
  bool OfferWrite();
  // The next IN transfer, waiting at most `timeoutMs` (nullopt: no limit).
  enum class ReadResult { Transfer, Timeout, Disconnected };
  ReadResult Read(InTransfer* out, std::optional<uint32_t> timeoutMs);
  // Wakes a Read in progress, which returns Timeout (used by the transport
  // to abort a pending read).
  void WakeReaders();
  // For a transport whose side of the OUT pipe must stop taking transfers the
  // moment the device does (a USB gadget: a read it left queued would take
  // the host's next write): `changed` is told whether the device takes
  // writes, once at once and again after each RefuseWrites or Disconnect, on
  // the thread that called them and outside the device's lock. An empty
  // function ends the watch, after a call in progress has returned.
  void WatchWrites(std::function<void(bool taking)> changed);

  // ---- Test and tool side ----------------------------------------------------

  // Parameters ("tracker-tracking-mode", "tracker-supported-tracking-modes").
  void SetParam(const std::string& name, const std::string& value);
  std::string GetParam(const std::string& name) const;
  // Blobs by type (1: SDK configuration, 8: camera calibration).
  void SetBlob(uint16_t type, std::vector<uint8_t> bytes);
  const std::vector<uint8_t>& Blob(uint16_t type) const;
  // Largest data chunk the device puts in one blob reply (at most 240).
  void SetBlobChunkSize(size_t bytes);

  bool vrMode() const;

  // Replies: the next command `command` (0: any command) is answered so.
  // Replies queued for the command itself go before those for any command.
  // Kind::Normal carries out the command (code and delay may still change
  // its answer); the other kinds replace it: the device does nothing else.
  void QueueReply(uint8_t command, Reply reply);
  // Stop or resume answering commands at all. Commands that arrive while the
  // device does not answer are recorded but not carried out.
  void SetAnswering(bool answering);

  // Stream faults and hand-made frames.
  void PauseStream(std::chrono::milliseconds duration);
  void InjectReadErrors(uint32_t code, unsigned count);
  void SendRaw(std::vector<uint8_t> bytes);                        // one IN transfer as given
  void SendFrame(uint8_t type, const std::vector<uint8_t>& body);  // framed for this version
  void SendPose(const PoseSample& pose);
  void SendImu(const ImuSample& imu);
  void SendEyePose();
  // A command response built by hand (code, then payload), framed for this
  // version: type 70 in 1.1 and 1.2, bare in 1.0.
  void SendResponse(uint8_t code, const std::vector<uint8_t>& payload);

  // The IN queue holds this many transfers, like the device's FIFO. When the
  // host does not read, the oldest stream packets (generated ones and those
  // of SendPose/SendImu/SendEyePose) give way; responses and the transfers
  // of SendRaw/SendFrame/SendResponse never do.
  static constexpr size_t kInQueueLimit = 4096;
  uint64_t streamPacketsDropped() const;

  // Open-time and write faults. A refused write is not recorded.
  void FailOpen(uint32_t error);
  void FailInitialize(uint32_t error);
  void FailPolicy(uint8_t pipe, uint32_t policy);
  void RefuseWrites(bool refuse);
  // The cable is pulled: every later read fails at once with 1167, writes
  // are refused, and the stream and pending late replies end.
  void Disconnect();
  bool disconnected() const;

  // What the device received and did, bounded so that a device that runs for
  // hours keeps a fixed record: OutTransfers holds the last kRecordLimit
  // writes the device took, well-formed or not (malformed ones get no
  // answer), oldest first; PolicyCalls the last kRecordLimit policy calls.
  // The counts go on over every one of them.
  static constexpr size_t kRecordLimit = 4096;
  std::vector<std::vector<uint8_t>> OutTransfers() const;
  std::vector<PolicyCall> PolicyCalls() const;
  uint64_t outTransfersTaken() const;
  uint64_t policyCallsMade() const;
  // Waits until at least `count` OUT transfers arrived in all (false on
  // time-out).
  bool WaitForOutTransfers(uint64_t count, std::chrono::milliseconds timeout) const;
  // Stream packets put on the IN queue, hand-made ones included.
  uint64_t posesSent() const;
  uint64_t imuSent() const;
  // Writes the device did not take (refused, or after a disconnect).
  uint64_t writesRefused() const;

  // Streams the poses of a raw pose CSV (the library's own format) with their
  // original spacing while VR mode is on. False when the file cannot be read.
  // The file's poses replace the synthetic ones (whatever poseHz says) and
  // play once, from the first line; a stop and a new start resume where the
  // stream stood.
  bool Replay(const std::string& csvPath);

 private:
  using Clock = std::chrono::steady_clock;

  struct QueuedTransfer {
    InTransfer transfer;
    bool droppable = false;  // a stream packet, which a full queue gives up first
  };

  bool TakingWrites() const;
  void TellWatcher();

  // All of these run with mutex_ held.
  void PushIn(std::vector<uint8_t> frame, bool droppable);
  void PushStreamRecord(uint8_t type, const std::vector<uint8_t>& record);
  void PushPose(const PoseSample& pose);
  void PushImu(const ImuSample& imu);
  void Answer(uint8_t command, const std::vector<uint8_t>& payload);
  std::optional<Reply> TakeQueuedReply(uint8_t command);
  std::vector<uint8_t> Execute(uint8_t command, const std::vector<uint8_t>& payload);
  bool Streaming() const;
  void BeginStream(Clock::time_point now);
  void RebaseReplay(Clock::time_point at);
  Clock::time_point ReplayDue() const;
  Clock::time_point HeldBack(Clock::time_point due, Clock::time_point now) const;
  void ReleaseDueReplies(Clock::time_point now);
  void EmitDueStream(Clock::time_point now);
  std::optional<Clock::time_point> NextWake() const;
  uint64_t DeviceTimeNs(Clock::time_point at) const;

  // The worker: the stream and the late replies, on their deadlines.
  void RunWorker();

  const Options options_;
  const Clock::time_point powerOn_;
  mutable std::mutex mutex_;
  std::condition_variable inCv_;           // IN queue, read errors, wakes, disconnect
  mutable std::condition_variable outCv_;  // OUT transfers taken
  std::condition_variable workerCv_;       // anything that moves a deadline
  // Taken before mutex_, never inside it.
  std::mutex watcherMutex_;
  std::function<void(bool)> writesWatcher_;

  // Faults.
  uint32_t openError_ = 0;
  uint32_t initializeError_ = 0;
  std::vector<std::pair<uint8_t, uint32_t>> failedPolicies_;
  bool refuseWrites_ = false;
  bool answering_ = true;
  bool disconnected_ = false;
  bool stopping_ = false;
  std::map<uint8_t, std::deque<Reply>> queuedReplies_;
  std::multimap<Clock::time_point, std::vector<uint8_t>> lateReplies_;

  // What the device holds.
  std::map<std::string, std::string> params_;
  std::map<uint16_t, std::vector<uint8_t>> blobs_;
  size_t blobChunkSize_;
  bool vrMode_ = false;

  // The IN pipe.
  std::deque<QueuedTransfer> inQueue_;
  uint32_t readErrorCode_ = 0;
  unsigned readErrorsLeft_ = 0;
  uint64_t wakeGeneration_ = 0;
  uint64_t dropped_ = 0;

  // The stream's schedule.
  Clock::time_point pauseUntil_{};
  Clock::time_point nextPoseDue_{};
  Clock::time_point nextImuDue_{};
  uint32_t poseSequence_ = 0;
  uint32_t imuSequence_ = 0;
  bool replaying_ = false;
  std::vector<PoseSample> replayPoses_;
  size_t replayNext_ = 0;
  size_t replayBaseIndex_ = 0;  // the pose due at replayBaseTime_
  Clock::time_point replayBaseTime_{};
  uint64_t posesSent_ = 0;
  uint64_t imuSent_ = 0;
  uint64_t writesRefused_ = 0;

  // What the device received: the recent records and the counts of all.
  std::deque<std::vector<uint8_t>> outTransfers_;
  std::deque<PolicyCall> policyCalls_;
  uint64_t outTransfersTaken_ = 0;
  uint64_t policyCallsMade_ = 0;

  std::thread worker_;  // last: it starts once everything above is in place
};

}  // namespace emulator
