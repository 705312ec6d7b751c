// The floor: the least a host could do to move the same frames, on plain system calls written
// here, beside the library's code and not through it, so that whatever the library's
// transport costs shows in the ratios.
//
// Its device side. The IN pipe is the emulator's own server, attached with the transport's
// messages written by hand: that pipe's protocol is one message per transfer, nothing a floor
// should not pay, and both sides then meet the same device. The OUT pipe is a socket pair of
// the floor's own, whose far end hands each packet to the same emulated device as the
// transfer it took: the server's OUT pipe hands a write over in two phases (offer,
// announcement, confirmation), a cost of the transport that a floor paying it would hide.
//
// Its host side. A read is a poll of the IN connection and an abort event, bounded by the
// pipe's 200 ms time-out (the least that keeps the pipe's time-out and lets a read be
// aborted while the pipe stays usable), then one recvmsg; a frame then takes the one clock
// read a host time needs. A command is one send of the request and reads until its response.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "emulator/device.h"

namespace bench {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// A line the floor appends wherever the library must append one (the log line of every
// command, the CSV line of every recorded pose), with the open, write and close each line
// costs; the file system's cost is then paid on both sides. The line is made once.
class FloorLine {
 public:
  FloorLine(std::string path, std::string text);
  void Append() const;
  void Remove() const;

 private:
  std::string path_;
  std::string text_;
};

// The device end of the floor's OUT pipe.
class OutPipe {
 public:
  explicit OutPipe(emulator::Device& device);
  ~OutPipe();  // shuts the host's end down and waits for the device's
  OutPipe(const OutPipe&) = delete;
  OutPipe& operator=(const OutPipe&) = delete;

  int host() const { return host_.get(); }

 private:
  void Serve(emulator::Device& device);
  Fd host_;
  Fd device_;
  std::thread thread_;
};

class Floor {
 public:
  // Called for every read but a time-out; `frame` holds a frame when `result` is 0, and
  // `hostNs` then the host time taken for it.
  using Function = void (*)(void* context, const uint8_t* frame, uint32_t result, uint64_t hostNs);

  // Opens the device the server at `serverPath` publishes. Throws MeasurementError.
  Floor(const std::string& serverPath, emulator::Device& device);
  ~Floor();
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;

  // A reader thread at the library's reader's priority.
  void StartReading(Function function, void* context);
  void StopReading();

  // One get_vr_mode request and its response, on the calling thread, with no reader
  // running. False when either transfer fails or the answer is not the request's.
  bool Command();

 private:
  uint32_t ReadFrame(uint8_t* frame);
  void Read(Function function, void* context);

  Fd control_;  // holds the session the IN pipe belongs to
  Fd in_;
  Fd abort_;
  OutPipe out_;
  std::thread reader_;
};

}  // namespace bench
