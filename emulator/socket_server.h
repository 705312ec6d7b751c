// Publishes an emulated device where hosts find and open it as they would
// the USB device (platform/transport/wire.h has the messages): as a Unix
// socket in the device directory, for the library's POSIX seam, and on a
// loopback TCP port, for Windows hosts through the emulator kit. Both serve
// the same device and the same one host.
//
// One host at a time: a second opening while a host holds the device is
// refused with ERROR_ACCESS_DENIED, as a second user of a WinUSB interface
// is. Once that host has closed, the next opening is served. When the device
// reports itself disconnected, the host's connections are shut down, so its
// transfers fail with ERROR_DEVICE_NOT_CONNECTED.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/device.h"
#include "platform/transport/message_connection.h"
#include "platform/transport/sockets.h"
#ifndef _WIN32
#include "platform/emulator/device_directory.h"
#endif

namespace emulator {

struct Publication {
  // The Unix socket's directory, made as needed (POSIX only); empty: none.
  std::string directory;
  std::string name = "device0";
  // A port on 127.0.0.1, never another address; 0 picks a free one.
  std::optional<uint16_t> tcpPort;
  // Told of every OUT transfer the device took, on the server's thread.
  std::function<void(const uint8_t* frame, size_t length)> onTaken;
};

class Server {
 public:
  // Listens at once: a host may open the device as soon as the constructor
  // returns. Throws std::system_error when the device cannot be published.
  Server(Device& device, const Publication& publication);
#ifndef _WIN32
  explicit Server(Device& device,
                  const std::string& directory = platform::transport::DeviceDirectory(),
                  const std::string& name = "device0");
#endif
  // Withdraws the socket, closes the host's connections and stops the
  // server's threads.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The Unix socket's path, empty without one.
  std::string path() const { return path_; }
  // The TCP port listened on, 0 without one.
  uint16_t tcpPort() const { return tcpPort_; }

 private:
  using Connection = net::MessageConnection;

  void ServeConnections();
  void Accept(const net::Socket& listener, Connection::Framing framing);
  int UntilFirstDeadline() const;
  void DropSilentConnections();
  bool ServeFirstMessage(Connection& connection);
  void ServeHello(Connection connection);
  void ServeAttach(Connection connection, const uint8_t* message, size_t size);
  void ServeControl();
  void ServeOut();
  void HandOver(const uint8_t* message, size_t size);
  void EndSessionTheHostClosed();
  void EndSession();
  void ShutDownSession();
  bool Reply(Connection& connection, const uint8_t* message, size_t size);
  bool ReplyStatus(Connection& connection, uint32_t status);

  void PumpInTransfers();
  bool SendInTransfer(Connection& connection, const InTransfer& transfer);

  Device& device_;
  std::function<void(const uint8_t*, size_t)> onTaken_;
  std::string path_;
  uint16_t tcpPort_ = 0;
  net::Socket unixListener_;
  net::Socket tcpListener_;
  net::Waker stop_;  // the server is going away

  // Owned by the connection thread; the pump may shut them down under mutex_.
  Connection control_;
  Connection out_;
  std::shared_ptr<Connection> in_;
  // Accepted, first message not yet read, each with the time by which it must have come.
  struct Unidentified {
    Connection connection;
    std::chrono::steady_clock::time_point deadline;
  };
  std::vector<Unidentified> unidentified_;
  uint32_t session_ = 0;

  // The offer the device announced and the host has not yet confirmed.
  using Clock = std::chrono::steady_clock;
  std::vector<uint8_t> offered_;
  std::optional<uint32_t> offeredSequence_;
  Clock::time_point confirmAwaitedUntil_{};

  std::mutex mutex_;
  std::condition_variable inChanged_;
  std::shared_ptr<Connection> handedIn_;  // a new IN connection for the pump; guarded
  bool stopping_ = false;                 // guarded

  std::thread connections_;
  std::thread pump_;
};

}  // namespace emulator
