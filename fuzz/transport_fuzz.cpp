// The emulator transport's wire, from both ends, against what it promises.
// The first byte of an input picks the end:
//
//   0  the POSIX seam's reads: IN messages as an emulator would send them
//      (status words, truncated and oversized messages); each read fails
//      with the status, or delivers the bytes that fit and leaves the rest
//      of the buffer as it was
//   1  the POSIX seam's writes: announcements an emulator sends on the OUT
//      pipe, stale, foreign and malformed ones among them; a write succeeds
//      exactly when its own announcement came, and is confirmed exactly then
//   2  the emulator's server: what a host sends it over the Unix socket or
//      TCP; only a confirmed offer is carried out, every offer is announced,
//      every control request answered, and the server goes on serving
//   3  the stream framing: messages come out of arbitrarily cut TCP reads
//      as they went in
//
// Any broken promise aborts with a message, so libFuzzer reports it.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/device.h"
#include "emulator/socket_server.h"
#include "platform/platform.h"
#include "platform/transport/message_connection.h"
#include "platform/transport/sockets.h"
#include "platform/transport/stream_framing.h"
#include "platform/transport/wire.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace wire = platform::transport;
// The emulator's backend of the POSIX seam, which speaks this wire.
namespace seam = platform;

constexpr int kReplyWaitMs = 10000;

[[noreturn]] void Broken(const char* promise) {
  std::fprintf(stderr, "transport promise broken: %s\n", promise);
  std::abort();
}

void Expect(bool kept, const char* promise) {
  if (!kept) Broken(promise);
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t Half() {
    const uint8_t low = Byte();
    return static_cast<uint16_t>(low | Byte() << 8);
  }
  uint32_t Word() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(Byte()) << (8 * i);
    return value;
  }
  Bytes Take(size_t count) {
    const size_t taken = std::min(count, size_ - std::min(at_, size_));
    Bytes bytes(data_ + at_, data_ + at_ + taken);
    at_ += taken;
    return bytes;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

Bytes WordBytes(uint32_t value) {
  Bytes bytes(4);
  wire::PutU32(bytes.data(), value);
  return bytes;
}

std::string TemporaryDirectory() {
  char pattern[] = "/tmp/sdq-transport-fuzz-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) Broken("a temporary directory can be made");
  return made;
}

// ---- The seam's end: a host opened on a hand-played emulator ---------------

Bytes ReceivePacket(int fd) {
  pollfd ready{fd, POLLIN, 0};
  Expect(poll(&ready, 1, kReplyWaitMs) == 1, "the seam sends what it must");
  Bytes message(wire::kMaxMessage + 1);
  const ssize_t size = recv(fd, message.data(), message.size(), 0);
  message.resize(size > 0 ? static_cast<size_t>(size) : 0);
  return message;
}

bool NothingWaiting(int fd) {
  pollfd ready{fd, POLLIN, 0};
  return poll(&ready, 1, 0) == 0;
}

void SendPacket(int fd, const Bytes& message) {
  Expect(send(fd, message.data(), message.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(message.size()),
         "the emulator's message goes out");
}

struct SeamEnd {
  net::Socket listener;
  net::Socket control;
  net::Socket out;
  net::Socket in;
  seam::DeviceHandle device = nullptr;
  seam::UsbHandle usb = nullptr;
  uint32_t lastSequence = 0;
  std::deque<Bytes> announcements;  // sent on OUT, not yet read by the seam

  net::Socket Accept() {
    pollfd ready{listener.get(), POLLIN, 0};
    Expect(poll(&ready, 1, kReplyWaitMs) == 1, "the seam connects");
    return net::Socket(accept(listener.get(), nullptr, nullptr));
  }

  void Answer(int fd, uint32_t status) { SendPacket(fd, WordBytes(status)); }

  SeamEnd() {
    const std::string path = TemporaryDirectory() + "/device0";
    sockaddr_un address{};
    net::UnixAddress(path, &address);
    listener.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    Expect(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               listen(listener.get(), 4) == 0,
           "the hand-played emulator listens");
    const std::wstring wide(path.begin(), path.end());
    auto opened = std::async(std::launch::async, [&] {
      uint32_t error = 0;
      return seam::OpenDevice(wide.c_str(), &error);
    });
    control = Accept();
    ReceivePacket(control.get());
    Bytes hello = WordBytes(0);
    const Bytes session = WordBytes(1);
    hello.insert(hello.end(), session.begin(), session.end());
    SendPacket(control.get(), hello);
    device = opened.get();
    Expect(device != nullptr, "the device opens");
    auto initialized = std::async(std::launch::async, [&] {
      uint32_t error = 0;
      return seam::InitializeUsb(device, &error);
    });
    ReceivePacket(control.get());
    Answer(control.get(), 0);
    for (net::Socket* pipe : {&out, &in}) {
      *pipe = Accept();
      ReceivePacket(pipe->get());
      Answer(pipe->get(), 0);
    }
    usb = initialized.get();
    Expect(usb != nullptr, "WinUSB initialises");
    // A write whose announcement is not waiting gives up at once.
    auto policy = std::async(std::launch::async, [&] {
      const uint32_t timeout = 1;
      return seam::SetPipePolicy(usb, wire::kOutPipe, platform::kPipeTransferTimeout, 4, &timeout);
    });
    ReceivePacket(control.get());
    Answer(control.get(), 0);
    Expect(policy.get(), "the time-out is set");
  }

  void Reads(Input& input) {
    for (int round = 0; round < 16 && !input.empty(); ++round) {
      const uint8_t shape = input.Byte();
      Bytes message;
      if (shape % 8 == 0) {
        message = input.Take(shape / 8 % 4);  // shorter than a status word
      } else if (shape % 4 == 1) {
        message = WordBytes(input.Word());  // a failed transfer carries no bytes
      } else {
        message = WordBytes(0);
        const size_t length = shape % 16 == 3 ? wire::kMaxTransfer : input.Half() % 1200;
        Bytes bytes = input.Take(length);
        bytes.resize(length, 0x5A);
        message.insert(message.end(), bytes.begin(), bytes.end());
      }
      if (message.empty()) continue;  // a packet of none closes the connection
      const uint32_t capacity = input.Half() % 1100;
      SendPacket(in.get(), message);
      Bytes buffer(capacity + 16, 0xEE);
      uint32_t transferred = 0xFFFF;
      const uint32_t result =
          seam::ReadPipe(usb, wire::kInPipe, buffer.data(), capacity, &transferred);
      size_t delivered = 0;
      if (message.size() < wire::kWordSize) {
        Expect(result == platform::kErrorGenFailure, "a truncated message fails the read");
        Expect(transferred == 0, "a failed read transfers nothing");
      } else if (const uint32_t status = wire::GetU32(message.data())) {
        Expect(result == status, "a read fails with the status the device sent");
        Expect(transferred == 0, "a failed read transfers nothing");
      } else {
        delivered = std::min<size_t>(message.size() - wire::kWordSize, capacity);
        Expect(result == 0, "a message with status 0 is a transfer");
        Expect(transferred == delivered, "a read delivers what fits its buffer");
        Expect(std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(delivered),
                          message.begin() + wire::kWordSize),
               "a read delivers the bytes as sent");
      }
      Expect(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(delivered), buffer.end(),
                         [](uint8_t byte) { return byte == 0xEE; }),
             "a read leaves the buffer past its transfer alone");
    }
  }

  void Writes(Input& input) {
    for (int round = 0; round < 8 && !input.empty(); ++round) {
      const uint32_t sequence = lastSequence + 1;
      for (int queued = input.Byte() % 5; queued > 0; --queued) {
        const uint8_t shape = input.Byte();
        Bytes announcement;
        switch (shape % 5) {
          case 0:
            announcement = WordBytes(sequence);
            break;
          case 1:
            announcement = WordBytes(sequence - 1 - input.Byte());  // a late one
            break;
          case 2:
            announcement = WordBytes(input.Word());
            break;
          default: {
            announcement = input.Take(shape / 5 % 9);
            if (announcement.empty()) announcement.push_back(0);
            break;
          }
        }
        SendPacket(out.get(), announcement);
        announcements.push_back(announcement);
      }
      const Bytes frame = input.Take(input.Byte() % 12);
      uint32_t transferred = 0;
      const uint32_t result = seam::WritePipe(usb, wire::kOutPipe, frame.data(),
                                              static_cast<uint32_t>(frame.size()), &transferred);
      lastSequence = sequence;
      // The seam reads every waiting announcement up to its own.
      bool announced = false;
      while (!announcements.empty() && !announced) {
        announced = announcements.front() == WordBytes(sequence);
        announcements.pop_front();
      }
      Expect(result == (announced ? 0u : platform::kErrorSemTimeout),
             "a write succeeds exactly when its own announcement came");
      Expect(ReceivePacket(out.get()) == wire::PackOutMessage(wire::kOffer, sequence, frame),
             "a write offers its frame under its sequence number");
      if (announced) {
        Expect(ReceivePacket(out.get()) == wire::PackOutMessage(wire::kConfirm, sequence),
               "a write that succeeds confirms its frame");
      }
      Expect(NothingWaiting(out.get()), "a write that times out never confirms");
    }
  }
};

// ---- The emulator's end: a hand-played host against the real server --------

using Framing = net::MessageConnection::Framing;

class HostConnection {
 public:
  HostConnection(const emulator::Server& server, bool tcp) {
    if (tcp) {
      connection_ = net::MessageConnection(
          net::ConnectToLoopback(server.tcpPort(), std::chrono::milliseconds(kReplyWaitMs)),
          Framing::kStream);
    } else {
      net::Socket fd = net::ConnectToUnixPath(server.path());
      connection_ =
          net::MessageConnection(net::Socket(fd.valid() ? dup(fd.get()) : -1), Framing::kPackets);
    }
    Expect(connection_.valid(), "the server accepts connections");
  }

  void Send(const Bytes& message) {
    Expect(connection_.SendWithin(message.data(), message.size(), kReplyWaitMs),
           "the server takes what a host sends");
  }

  // Raw bytes on a stream, past the framing.
  void SendRaw(const Bytes& bytes) {
    size_t sent = 0;
    net::Send(connection_.socket(), bytes.data(), bytes.size(), &sent);
  }

  // The next message, or nullopt once the server closed the connection.
  std::optional<Bytes> Receive() {
    Bytes message;
    if (!connection_.ReceiveWithin(&message, kReplyWaitMs)) return std::nullopt;
    return message;
  }

 private:
  net::MessageConnection connection_;
};

struct ServerEnd {
  emulator::Device device{[] {
    emulator::Options options;
    options.poseHz = 0;
    options.imuHz = 0;
    return options;
  }()};
  std::mutex mutex;
  std::vector<Bytes> told;  // every transfer the server says the device took
  std::unique_ptr<emulator::Server> server;

  ServerEnd() {
    emulator::Publication publication;
    publication.directory = TemporaryDirectory();
    publication.tcpPort = 0;
    publication.onTaken = [this](const uint8_t* frame, size_t length) {
      std::lock_guard<std::mutex> lock(mutex);
      told.emplace_back(frame, frame + length);
    };
    server = std::make_unique<emulator::Server>(device, publication);
  }

  std::vector<Bytes> Told() {
    std::lock_guard<std::mutex> lock(mutex);
    return told;
  }

  void Serve(Input& input) {
    const bool tcp = (input.Byte() & 1) != 0;
    HostConnection control(*server, tcp);
    control.Send({wire::kHello});
    const std::optional<Bytes> hello = control.Receive();
    Expect(hello && hello->size() == wire::kHelloReplySize, "Hello is answered");
    Expect(wire::GetU32(hello->data()) == 0, "a host is served once the last one has gone");
    const uint32_t session = wire::GetU32(hello->data() + 4);
    control.Send({wire::kInitialize});
    Expect(control.Receive() == WordBytes(0), "Initialize is answered");
    HostConnection out(*server, tcp);
    Bytes attach(wire::kAttachSize);
    wire::PackAttach({wire::kOutPipe, session}, attach.data());
    out.Send(attach);
    Expect(out.Receive() == WordBytes(0), "the OUT pipe attaches");

    const size_t before = Told().size();
    std::vector<Bytes> taken;
    std::optional<std::pair<uint32_t, Bytes>> offered;
    bool outOpen = true;
    // What the device does with one message on the OUT pipe.
    const auto handOver = [&](const Bytes& message) {
      wire::OutMessage parsed;
      const std::optional<std::pair<uint32_t, Bytes>> held = std::exchange(offered, std::nullopt);
      if (!wire::ParseOutMessage(message.data(), message.size(), &parsed)) return;
      if (parsed.kind == wire::kConfirm) {
        if (held && held->first == parsed.sequence) taken.push_back(held->second);
        return;
      }
      offered.emplace(parsed.sequence, Bytes(parsed.frame, parsed.frame + parsed.length));
      Expect(out.Receive() == WordBytes(parsed.sequence), "every offer is announced");
    };
    for (int round = 0; round < 12 && !input.empty() && outOpen; ++round) {
      const uint8_t shape = input.Byte();
      switch (shape % 6) {
        case 0: {
          const Bytes frame = input.Take(input.Byte() % 8);
          const Bytes message = wire::PackOutMessage(wire::kOffer, input.Byte(), frame);
          out.Send(message);
          handOver(message);
          break;
        }
        case 1: {
          const Bytes message = wire::PackOutMessage(wire::kConfirm, input.Byte());
          out.Send(message);
          handOver(message);
          break;
        }
        case 2: {
          const Bytes message = input.Take(input.Byte() % 12);
          if (message.empty() && !tcp) break;  // a packet of none closes the connection
          out.Send(message);
          handOver(message);
          break;
        }
        case 3: {
          Bytes message = input.Take(input.Byte() % 10);
          if (message.empty() && !tcp) break;
          control.Send(message);
          const std::optional<Bytes> reply = control.Receive();
          Expect(reply && reply->size() == wire::kWordSize, "every control request is answered");
          break;
        }
        case 4: {
          Bytes first = input.Take(input.Byte() % 8);
          wire::AttachRequest request;
          if (first.empty() || (wire::ParseAttach(first.data(), first.size(), &request) &&
                                request.session == session)) {
            break;  // an attachment of this host's would replace its pipe
          }
          HostConnection stranger(*server, tcp);
          stranger.Send(first);
          const std::optional<Bytes> reply = stranger.Receive();
          Expect(
              reply && (reply->size() == wire::kWordSize || reply->size() == wire::kHelloReplySize),
              "a stranger's first message is answered");
          break;
        }
        case 5:
          if (!tcp) break;
          // A length no message of the transport has: the server lets go.
          out.SendRaw(WordBytes(static_cast<uint32_t>(wire::kMaxMessage + 1 + input.Byte())));
          Expect(!out.Receive(), "a stream that breaks its framing is closed");
          outOpen = false;
          break;
      }
    }
    if (outOpen) {
      const Bytes last = {0xF0, 0x0D};
      out.Send(wire::PackOutMessage(wire::kOffer, 0xFFFFFFFFu, last));
      Expect(out.Receive() == WordBytes(0xFFFFFFFFu), "the last offer is announced");
      out.Send(wire::PackOutMessage(wire::kConfirm, 0xFFFFFFFFu));
      taken.push_back(last);
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyWaitMs);
      while (Told().size() < before + taken.size()) {
        Expect(std::chrono::steady_clock::now() < deadline, "a confirmed offer is carried out");
        std::this_thread::yield();
      }
    }
    const std::vector<Bytes> all = Told();
    Expect(
        std::vector<Bytes>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()) == taken,
        "the device carries out exactly the confirmed offers, in order");
  }
};

// ---- The stream framing ------------------------------------------------------

void StreamFraming(Input& input) {
  Bytes stream;
  std::vector<Bytes> sent;
  bool tooLong = false;
  while (!input.empty() && sent.size() < 32) {
    const uint8_t shape = input.Byte();
    if (shape == 0xFF) {
      tooLong = true;
      const Bytes prefix = WordBytes(static_cast<uint32_t>(wire::kMaxMessage) + input.Byte() + 1);
      stream.insert(stream.end(), prefix.begin(), prefix.end());
      break;
    }
    const Bytes message = input.Take(shape);
    const Bytes framed = wire::FrameForStream(message.data(), message.size());
    stream.insert(stream.end(), framed.begin(), framed.end());
    sent.push_back(message);
  }
  wire::MessageAssembler assembler;
  std::vector<Bytes> received;
  bool oversized = false;
  size_t at = 0;
  size_t cut = 1;
  while (at < stream.size() && !oversized) {
    size_t room = 0;
    uint8_t* into = assembler.Room(&room);
    const size_t count = std::min({room, stream.size() - at, cut});
    std::memcpy(into, stream.data() + at, count);
    assembler.Received(count);
    at += count;
    cut = cut * 7 % 97 + 1;
    for (;;) {
      const uint8_t* message = nullptr;
      size_t size = 0;
      const auto next = assembler.Take(&message, &size);
      if (next == wire::MessageAssembler::Next::Oversized) oversized = true;
      if (next != wire::MessageAssembler::Next::Message) break;
      received.emplace_back(message, message + size);
    }
  }
  Expect(received == sent, "messages come out of the stream as they went in");
  Expect(oversized == tooLong, "a length no message has is told apart, and only it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  switch (input.Byte() % 4) {
    case 0: {
      static auto* seam = new SeamEnd;
      seam->Reads(input);
      break;
    }
    case 1: {
      static auto* seam = new SeamEnd;
      seam->Writes(input);
      break;
    }
    case 2: {
      static auto* server = new ServerEnd;
      server->Serve(input);
      break;
    }
    default:
      StreamFraming(input);
      break;
  }
  return 0;
}

// Generated seeds: one of each kind of message for each end.
std::vector<std::vector<uint8_t>> SeedInputs() {
  std::vector<Bytes> seeds;
  // Reads: a transfer that fits, one that is cut, a status, a truncated one.
  seeds.push_back({0, 2, 16, 0, 0x10, 0x01, 1, 0x1F, 0, 0, 0, 4, 0, 8, 0});
  seeds.push_back({0, 3, 0x0F, 0x0F, 0x10, 0x01});
  // Writes: announced in time, a late one before the own, none at all.
  seeds.push_back({1, 1, 0, 2, 0xAB, 0xCD, 2, 1, 3, 0, 1, 0x11, 0, 0});
  // The server over a Unix socket and over TCP: offers, confirmations,
  // malformed messages, a stranger and a broken stream.
  for (const uint8_t tcp : {uint8_t{0}, uint8_t{1}}) {
    seeds.push_back({2, tcp, 0, 2,    0xAA, 0xBB, 7, 1, 7, 0, 1,    0xCC, 8, 0,    0, 9, 1,
                     9, 2,   5, 0x09, 1,    0,    0, 0, 3, 1, 0x02, 4,    1, 0x01, 5, 0});
  }
  // The stream framing: messages of several sizes, then a length too large.
  seeds.push_back({3, 0, 3, 1, 2, 3, 200, 0xFF, 0x10});
  return seeds;
}
