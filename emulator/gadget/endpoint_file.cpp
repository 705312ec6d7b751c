/*
 * Runs blocking transfers on one gadgetfs endpoint so that another thread can hold them back or
 * cut them short. The constructor enables the endpoint with a single write of tag and descriptors.
 * Transfer waits for the gate, marks itself in flight under the mutex and blocks outside it;
 * SetGate(false) and Stop change the state, then signal that thread until the mark clears. One
 * flag and one thread id describe the transfer, so only one thread at a time may call Transfer.
 */
#include "emulator/gadget/endpoint_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace emulator {
namespace {

// gadgetfs's tag for an endpoint's configuration, ahead of its descriptors.
constexpr uint32_t kEndpointConfigTag = 1;
constexpr size_t kEndpointDescriptorSize = 7;
// A signal sent just before the thread blocks is sent again after this.
constexpr std::chrono::milliseconds kResend(1);

std::system_error Failure(const std::string& what) {
  return {errno, std::generic_category(), what};
}

void Interrupted(int) {}

// The signal that ends a transfer in flight: its handler does nothing, and
// without SA_RESTART the blocked read or write returns EINTR.
int InterruptSignal() {
  static const int signal = [] {
    struct sigaction action {};
    action.sa_handler = Interrupted;
    sigemptyset(&action.sa_mask);
    sigaction(SIGRTMIN, &action, nullptr);
    return SIGRTMIN;
  }();
  return signal;
}

}  // namespace

EndpointFile::EndpointFile(const std::string& path, const Bytes& fullSpeed,
                           const Bytes& highSpeed) {
  if (fullSpeed.size() != kEndpointDescriptorSize || highSpeed.size() != kEndpointDescriptorSize) {
    throw std::invalid_argument("an endpoint descriptor is 7 bytes");
  }
  // The handler must be in place before a transfer can be signalled: the default action of a
  // real-time signal ends the process.
  InterruptSignal();
  // Bit 7 of the endpoint address is the direction: 0x03 leaves it clear, so the gadget reads;
  // 0x83 sets it, so the gadget writes.
  out_ = (fullSpeed[2] & 0x80) == 0;
  fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) throw Failure("open " + path);
  Bytes config(sizeof kEndpointConfigTag);
  std::memcpy(config.data(), &kEndpointConfigTag, sizeof kEndpointConfigTag);
  Append(config, fullSpeed);
  Append(config, highSpeed);
  if (write(fd_, config.data(), config.size()) != static_cast<ssize_t>(config.size())) {
    // Built before close, which may overwrite errno.
    const std::system_error failure = Failure("configure " + path);
    close(fd_);
    throw failure;
  }
}

EndpointFile::~EndpointFile() { close(fd_); }

ssize_t EndpointFile::Transfer(uint8_t* data, size_t length) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return gateOpen_ || stopped_; });
    if (stopped_) return -ECANCELED;
    inFlight_ = true;
    transferring_ = pthread_self();
  }
  const ssize_t moved = out_ ? read(fd_, data, length) : write(fd_, data, length);
  const ssize_t result = moved >= 0 ? moved : -errno;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    inFlight_ = false;
  }
  changed_.notify_all();
  return result;
}

bool EndpointFile::Halt() {
  uint8_t byte = 0;
  const ssize_t result = out_ ? write(fd_, &byte, 1) : read(fd_, &byte, 1);
  return result < 0 && errno == EBADMSG;
}

void EndpointFile::SetGate(bool open) {
  std::unique_lock<std::mutex> lock(mutex_);
  gateOpen_ = open;
  changed_.notify_all();
  if (!open) EndTransferInFlight(lock);
}

void EndpointFile::Stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
  EndTransferInFlight(lock);
}

void EndpointFile::EndTransferInFlight(std::unique_lock<std::mutex>& lock) {
  // A signal that lands after inFlight_ is set but before the system call blocks interrupts
  // nothing, hence the repeat. The wait releases the mutex, which Transfer needs to clear the
  // flag.
  while (inFlight_) {
    pthread_kill(transferring_, InterruptSignal());
    changed_.wait_for(lock, kResend);
  }
}

}  // namespace emulator
