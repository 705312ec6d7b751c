// One endpoint file of gadgetfs, configured for one endpoint. Its transfers
// are gadgetfs's own blocking read and write, which wait for the host
// without limit and which a close does not end; another thread ends the one
// in flight with a signal, which gadgetfs answers by taking the request back
// from the controller. (Its asynchronous I/O cannot be used instead: with
// dummy_hcd, io_cancel completes the request inside the lock it holds, and
// the kernel deadlocks.)
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "emulator/usb_descriptors.h"

namespace emulator {

class EndpointFile {
 public:
  // Opens `path` and enables the endpoint with its descriptors at full and
  // high speed. Throws std::system_error.
  EndpointFile(const std::string& path, const Bytes& fullSpeed, const Bytes& highSpeed);
  // Closing disables the endpoint. No transfer may be in progress.
  ~EndpointFile();
  EndpointFile(const EndpointFile&) = delete;
  EndpointFile& operator=(const EndpointFile&) = delete;

  // One transfer in the endpoint's direction, once the gate is open: the
  // bytes moved, or a negative errno: -EINTR when the gate shut or Stop came
  // while it was in flight, -ECANCELED after Stop, -ESHUTDOWN or -ENODEV when
  // the host went away.
  ssize_t Transfer(uint8_t* data, size_t length);
  // Halts the endpoint, as gadgetfs lets a gadget halt it: with a transfer
  // the wrong way. The host's transfers stall until it clears the halt.
  bool Halt();
  // While the gate is shut no transfer starts; shutting it ends the one in
  // flight before it returns.
  void SetGate(bool open);
  // Ends the transfer in flight, before it returns, and every later one.
  void Stop();

 private:
  void EndTransferInFlight(std::unique_lock<std::mutex>& lock);

  int fd_ = -1;
  bool out_ = false;  // the host's OUT endpoint: the gadget reads it
  std::mutex mutex_;
  std::condition_variable changed_;
  bool gateOpen_ = true;
  bool stopped_ = false;
  bool inFlight_ = false;
  pthread_t transferring_{};
};

}  // namespace emulator
