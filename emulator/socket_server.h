// Publishes an emulated device as a socket in the device directory, where
// the library's POSIX seam finds and opens it as it would the USB device
// (platform/posix/transport_wire.h has the messages).
//
// One host at a time: a second opening while a host holds the device is
// refused with ERROR_ACCESS_DENIED, as a second user of a WinUSB interface
// is. Once that host has closed, the next opening is served. When the device
// reports itself disconnected, the host's connections are shut down, so its
// transfers fail with ERROR_DEVICE_NOT_CONNECTED.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulator/device.h"
#include "platform/posix/socket_io.h"
#include "platform/posix/transport_wire.h"

namespace emulator {

class Server {
 public:
  // Creates the directory as needed and listens at once: a host may open
  // the device as soon as the constructor returns. Throws std::system_error
  // when the socket cannot be published.
  Server(Device& device, const std::string& directory = platform::transport::DeviceDirectory(),
         const std::string& name = "device0");
  // Withdraws the socket, closes the host's connections and stops the
  // server's threads.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string path() const { return path_; }

 private:
  using UniqueFd = platform::transport::UniqueFd;

  void ServeConnections();
  void Accept();
  void ServeFirstMessage(UniqueFd connection);
  void ServeHello(UniqueFd connection);
  void ServeAttach(UniqueFd connection, const uint8_t* message, size_t size);
  void ServeControl();
  void ServeOut();
  void EndSession();
  void ShutDownSession();

  void PumpInTransfers();
  bool SendInTransfer(int connection, const InTransfer& transfer);

  Device& device_;
  std::string path_;
  UniqueFd listener_;
  UniqueFd stop_;  // event: the server is going away

  // Owned by the connection thread; the pump may shut them down under mutex_.
  UniqueFd control_;
  UniqueFd out_;
  UniqueFd in_;
  std::vector<UniqueFd> unidentified_;  // accepted, first message not yet read
  uint32_t session_ = 0;
  std::vector<uint8_t> outMessage_;

  std::mutex mutex_;
  std::condition_variable inChanged_;
  UniqueFd handedIn_;      // the pump's own copy of a new IN connection; guarded
  bool stopping_ = false;  // guarded

  std::thread connections_;
  std::thread pump_;
};

}  // namespace emulator
