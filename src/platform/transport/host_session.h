// The host's side of the transport (wire.h): one opened emulated device, its
// control connection and a connection per bulk pipe, over whatever carries
// the messages (Unix packets for the POSIX seam, a TCP stream for the Windows
// emulator kit). Both hosts use this one session, so they open, hand writes
// over, time out, abort and tell a gone device from a silent one alike.
//
// Every call returns 0 or a Windows error code: 121 when the pipe's time-out
// (or, for a control request, the reply's) expires, 995 for an aborted
// transfer, 1167 once the device is gone, for good on this session. A device
// that stops answering is never taken for a gone one: a control request that
// gets no reply leaves the connection as it was, and the reply that comes
// late is set aside before the next request's, so replies never change
// places with requests.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/transport/deadline.h"
#include "platform/transport/message_connection.h"
#include "platform/transport/wire.h"

namespace platform::transport {

class HostSession {
 public:
  // A new connection to the device, or an invalid one with the cause in *error.
  using Connector = std::function<net::MessageConnection(uint32_t* error)>;

  explicit HostSession(Connector connect) : connect_(std::move(connect)) {}
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Hello: the control connection, and the device opened for this host.
  uint32_t Open();
  // Initialize, then a connection for each bulk pipe.
  uint32_t Initialize();
  // The device's answer. A transfer time-out is kept for the pipe's later
  // transfers when the device took it, and also when it did not answer: a
  // transfer on a hung device must end by its time-out, not wait forever.
  uint32_t SetPipePolicy(uint8_t pipe, uint32_t policy, const uint8_t* value, size_t length);
  uint32_t Write(const uint8_t* data, size_t length);
  uint32_t Read(uint8_t* buffer, size_t capacity, size_t* transferred);
  // Ends the transfer in progress on the pipe, if any, and no later one.
  void Abort(uint8_t pipe);
  // Closes the pipes' connections (WinUsb_Free); the control one stays.
  void ClosePipes();

 private:
  // A bulk pipe: its connection, the abort that reaches the transfer in
  // progress, and the time-out its policy set (0: none).
  struct Pipe {
    explicit Pipe(uint8_t address) : number(address) {}
    const uint8_t number;
    net::MessageConnection connection;  // guarded by transfer
    // A confirmation was cut short on the stream and its connection closed:
    // the next transfer attaches a new one first. Guarded by transfer.
    bool cut = false;
    net::Waker abort;
    std::atomic<uint32_t> timeoutMs{0};
    std::mutex transfer;  // one transfer at a time on the connection
    std::mutex counting;
    int inProgress = 0;  // guarded by counting
  };
  class Pending;

  Pipe* Find(uint8_t pipe);
  uint32_t Lost();
  uint32_t Wait(const net::MessageConnection& connection, const net::Waker* abort, short events,
                const Deadline& deadline);
  uint32_t Send(Pipe& pipe, const uint8_t* message, size_t size, const Deadline& deadline);
  uint32_t Exchange(net::MessageConnection& connection, const uint8_t* request, size_t size,
                    std::vector<uint8_t>* reply, const Deadline& deadline);
  uint32_t Request(const uint8_t* request, size_t size);
  uint32_t Attach(Pipe& pipe, const Deadline& deadline);
  uint32_t AwaitAnnouncement(uint32_t sequence, const Deadline& deadline);

  const Connector connect_;
  uint32_t session_ = 0;

  std::mutex controlMutex_;         // one control request and its reply at a time
  net::MessageConnection control_;  // guarded by controlMutex_ but for the hang-up watch
  uint32_t owedReplies_ = 0;        // to requests that timed out; guarded by controlMutex_
  bool controlCut_ = false;         // a request cut short; guarded by controlMutex_

  Pipe out_{kOutPipe};
  Pipe in_{kInPipe};
  std::vector<uint8_t> offer_;  // guarded by out_.transfer
  uint32_t lastSequence_ = 0;   // guarded by out_.transfer
  std::atomic<bool> lost_{false};
};

}  // namespace platform::transport
