// The emulator's server as a host reaches it, over its Unix socket and over
// loopback TCP: the same messages, the same one host, and the device's side
// of the OUT pipe's hand-over. A hand-played host speaks the wire step by
// step, so each case says exactly which messages came in which order.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/device.h"
#include "emulator/socket_server.h"
#include "harness/wait.h"
#include "platform/platform.h"
#include "platform/transport/message_connection.h"
#include "platform/transport/sockets.h"
#include "platform/transport/wire.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Framing = net::MessageConnection::Framing;
namespace wire = platform::transport;

enum class Transport { kUnix, kTcp };

emulator::Options QuietDevice() {
  emulator::Options options;
  options.poseHz = 0;
  options.imuHz = 0;
  return options;
}

// The host's messages written out here, not packed by the transport's own
// code, so that an encoding fault on both sides cannot hide.
Bytes Word(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

uint32_t WordAt(const Bytes& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<uint32_t>(bytes[at + 3]) << 24;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

constexpr uint8_t kHello = 0x01;
constexpr uint8_t kInitialize = 0x02;
constexpr size_t kHelloReplySize = 8;  // status, session
constexpr uint8_t kOutPipe = 0x03;
constexpr uint8_t kInPipe = 0x83;

Bytes Offer(uint32_t sequence, const Bytes& frame) {
  return Joined({{0x01}, Word(sequence), frame});
}
Bytes Confirm(uint32_t sequence) { return Joined({{0x02}, Word(sequence)}); }

// One connection of a host that speaks the wire by hand.
class RawConnection {
 public:
  RawConnection(const emulator::Server& server, Transport transport) {
    if (transport == Transport::kTcp) {
      connection_ = net::MessageConnection(
          net::ConnectToLoopback(server.tcpPort(), harness::kGenerousWait), Framing::kStream);
    } else {
      net::Socket fd = net::ConnectToUnixPath(server.path());
      connection_ =
          net::MessageConnection(net::Socket(fd.valid() ? dup(fd.get()) : -1), Framing::kPackets);
    }
    EXPECT_TRUE(connection_.valid()) << "cannot connect";
  }

  void Send(const Bytes& message) {
    EXPECT_TRUE(connection_.SendWithin(message.data(), message.size(), Limit()))
        << "the server does not take the message";
  }

  // The next message, or nullopt once the server closed the connection.
  std::optional<Bytes> Receive() {
    Bytes message;
    if (!connection_.ReceiveWithin(&message, Limit())) return std::nullopt;
    return message;
  }

  Bytes Exchange(const Bytes& request) {
    Send(request);
    return Receive().value_or(Bytes{});
  }

 private:
  static int Limit() { return static_cast<int>(harness::kGenerousWait.count()); }
  net::MessageConnection connection_;
};

// A host that opened the device: its control connection and both pipes.
struct RawHost {
  RawHost(const emulator::Server& server, Transport transport)
      : control(server, transport), out(server, transport), in(server, transport) {}

  // Hello's status, and on success the initialisation and both pipes.
  uint32_t Open() {
    const Bytes hello = control.Exchange({kHello});
    EXPECT_EQ(hello.size(), kHelloReplySize);
    if (hello.size() != kHelloReplySize) return ~0u;
    const uint32_t status = WordAt(hello, 0);
    if (status != 0) return status;
    session = WordAt(hello, 4);
    EXPECT_EQ(control.Exchange({kInitialize}), Word(0));
    for (auto [pipe, connection] : {std::pair{kOutPipe, &out}, {kInPipe, &in}}) {
      Attach(*connection, pipe);
    }
    return 0;
  }

  void Attach(RawConnection& connection, uint8_t pipe) const {
    EXPECT_EQ(connection.Exchange(Joined({{0x04, pipe}, Word(session)})), Word(0));
  }

  uint32_t session = 0;

  RawConnection control;
  RawConnection out;
  RawConnection in;
};

class ServerTest : public testing::TestWithParam<Transport> {
 protected:
  void TearDown() override {
    server_.reset();
    std::filesystem::remove_all(directory_);
  }

  emulator::Publication Published() {
    emulator::Publication publication;
    publication.directory = directory_;
    publication.tcpPort = 0;
    publication.onTaken = [this](const uint8_t* frame, size_t length) {
      std::lock_guard<std::mutex> lock(mutex_);
      told_.emplace_back(frame, frame + length);
    };
    return publication;
  }

  std::vector<Bytes> Told() {
    std::lock_guard<std::mutex> lock(mutex_);
    return told_;
  }

  static std::string MakeDirectory() {
    char pattern[] = "/tmp/sdq-server-XXXXXX";
    return mkdtemp(pattern);
  }

  std::string directory_ = MakeDirectory();
  emulator::Device device_{QuietDevice()};
  std::optional<emulator::Server> server_{std::in_place, device_, Published()};
  std::mutex mutex_;
  std::vector<Bytes> told_;
};

std::string TransportName(const testing::TestParamInfo<Transport>& info) {
  return info.param == Transport::kTcp ? "Tcp" : "Unix";
}

TEST_P(ServerTest, OnlyAConfirmedOfferIsCarriedOut) {
  const Bytes a = {0xA1};
  const Bytes b = {0xB2, 0xB3};
  struct Case {
    const char* name;
    std::vector<Bytes> messages;  // on the OUT pipe, after the offers' announcements
    std::vector<Bytes> taken;
  };
  const Case cases[] = {
      {"confirmed", {Offer(1, a), Confirm(1)}, {a}},
      {"dropped by the next offer", {Offer(1, a), Offer(2, b), Confirm(2)}, {b}},
      {"confirmed after the next offer", {Offer(1, a), Offer(2, b), Confirm(1)}, {}},
      {"confirmed twice", {Offer(1, a), Confirm(1), Confirm(1)}, {a}},
      {"confirmation of another sequence", {Offer(1, a), Confirm(7)}, {}},
      {"dropped by a malformed message", {Offer(1, a), {0x09, 1, 0, 0, 0}, Confirm(1)}, {}},
      {"confirmation with bytes after it", {Offer(1, a), {0x02, 1, 0, 0, 0, 0}, Confirm(1)}, {}},
      {"empty frame", {Offer(1, {}), Confirm(1)}, {{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_.RefuseWrites(false);
    RawHost host(*server_, GetParam());
    ASSERT_EQ(host.Open(), 0u);
    const size_t before = device_.OutTransfers().size();
    for (const Bytes& message : c.messages) {
      host.out.Send(message);
      if (message.size() >= 5 && message[0] == 0x01) {
        EXPECT_EQ(host.out.Receive(), Word(WordAt(message, 1)))
            << "the offer is announced with its sequence";
      }
    }
    // A last hand-over that is carried out shows that everything before it
    // was handled.
    const Bytes last = {0x5E};
    host.out.Send(Offer(99, last));
    EXPECT_EQ(host.out.Receive(), Word(99));
    host.out.Send(Confirm(99));
    ASSERT_TRUE(device_.WaitForOutTransfers(before + c.taken.size() + 1, harness::kGenerousWait));
    const std::vector<Bytes> all = device_.OutTransfers();
    std::vector<Bytes> expected = c.taken;
    expected.push_back(last);
    EXPECT_EQ(std::vector<Bytes>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              expected);
  }
  EXPECT_TRUE(harness::WaitUntil([&] { return Told().size() == device_.OutTransfers().size(); }));
  EXPECT_EQ(Told(), device_.OutTransfers()) << "every transfer taken is told, and only those";
}

// The server's threads at idle priority on the test's one processor run only
// while the test's thread waits: what the test sends before it next waits
// reaches the server all at once.
class IdleServerOnOneProcessor {
 public:
  explicit IdleServerOnOneProcessor(const std::function<void()>& start) {
    sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &before_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
    // Threads take the policy of the thread that starts them.
    std::thread([&] {
      const sched_param none{};
      idle_ = pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) == 0;
      start();
    }).join();
  }
  ~IdleServerOnOneProcessor() { sched_setaffinity(0, sizeof before_, &before_); }
  IdleServerOnOneProcessor(const IdleServerOnOneProcessor&) = delete;
  IdleServerOnOneProcessor& operator=(const IdleServerOnOneProcessor&) = delete;

  bool arranged() const { return pinned_ && idle_; }

 private:
  cpu_set_t before_{};
  bool pinned_ = false;
  bool idle_ = false;
};

TEST_P(ServerTest, AConfirmationStillUnreadWhenItsConnectionGoesIsCarriedOut) {
  server_.reset();
  const IdleServerOnOneProcessor idle([&] { server_.emplace(device_, Published()); });
  ASSERT_TRUE(idle.arranged());
  struct Case {
    const char* name;
    bool replaceOut;  // attach a new OUT connection after the confirmation, else close
  };
  const Case cases[] = {{"the host closes", false}, {"a new OUT connection replaces it", true}};
  std::vector<Bytes> written;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<RawHost> host(std::in_place, *server_, GetParam());
    ASSERT_EQ(host->Open(), 0u);
    // Connected now, so that its attach request is the first thing the
    // server reads after the confirmation.
    std::optional<RawConnection> replacement;
    if (c.replaceOut) replacement.emplace(*server_, GetParam());
    const auto sequence = static_cast<uint32_t>(written.size() + 1);
    written.push_back({0xC1, static_cast<uint8_t>(sequence)});
    host->out.Send(Offer(sequence, written.back()));
    ASSERT_EQ(host->out.Receive(), Word(sequence));
    // Once the server has answered on the control connection it no longer
    // looks out for the confirmation, and sees it only with what follows.
    EXPECT_EQ(host->control.Exchange({0x7F}).size(), 4u);
    host->out.Send(Confirm(sequence));
    if (replacement) host->Attach(*replacement, kOutPipe);
    host.reset();
    EXPECT_TRUE(device_.WaitForOutTransfers(written.size(), harness::kGenerousWait));
    EXPECT_EQ(device_.OutTransfers(), written)
        << "a transfer the host saw carried out reaches the device";
  }
}

TEST_P(ServerTest, EachInTransferIsOneMessageWithItsStatus) {
  RawHost host(*server_, GetParam());
  ASSERT_EQ(host.Open(), 0u);
  Bytes large(300);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i);
  // The server reads the IN pipe all the time: the failure is set up before
  // the bytes, or it could be read after them.
  device_.InjectReadErrors(platform::kErrorBadCommand, 1);
  device_.SendRaw({0x01, 0x02});
  device_.SendRaw(large);

  Bytes failed = Word(platform::kErrorBadCommand);
  Bytes first = Word(0);
  first.insert(first.end(), {0x01, 0x02});
  Bytes second = Word(0);
  second.insert(second.end(), large.begin(), large.end());
  EXPECT_EQ(host.in.Receive(), failed) << "the failed transfer is a status without bytes";
  EXPECT_EQ(host.in.Receive(), first);
  EXPECT_EQ(host.in.Receive(), second);
}

TEST_P(ServerTest, OneHostAtATimeOverEitherTransport) {
  const Transport other = GetParam() == Transport::kTcp ? Transport::kUnix : Transport::kTcp;
  std::optional<RawHost> holder(std::in_place, *server_, GetParam());
  ASSERT_EQ(holder->Open(), 0u);
  for (Transport second : {GetParam(), other}) {
    RawConnection refused(*server_, second);
    const Bytes reply = refused.Exchange({kHello});
    ASSERT_EQ(reply.size(), kHelloReplySize);
    EXPECT_EQ(WordAt(reply, 0), 5u) << "access denied";
  }
  holder.reset();
  // Its closing may not have been seen yet: the next opening looks again.
  RawHost next(*server_, other);
  EXPECT_EQ(next.Open(), 0u);
}

TEST_P(ServerTest, DisconnectedDeviceClosesTheHostsConnections) {
  RawHost host(*server_, GetParam());
  ASSERT_EQ(host.Open(), 0u);
  device_.Disconnect();
  EXPECT_EQ(host.in.Receive(), std::nullopt);
  EXPECT_EQ(host.control.Receive(), std::nullopt);
}

// Connections that never say who they are, more of them than the server waits for at once: the
// oldest are pushed out as new ones come, a host still gets in on either transport, and each idle
// one left is closed once its time is up.
TEST_P(ServerTest, IdleConnectionsNeverKeepAHostOut) {
  constexpr size_t kWaitedFor = 64;  // the server's count of connections waiting to speak
  constexpr size_t kPushedOut = 4;
  std::vector<net::Socket> idle;
  for (size_t i = 0; i < kWaitedFor + kPushedOut; ++i) {
    idle.push_back(net::ConnectToLoopback(server_->tcpPort(), harness::kGenerousWait));
    ASSERT_TRUE(idle.back().valid());
  }
  const auto closed = [](const net::Socket& connection) {
    net::PollEntry entry{connection.get(), POLLIN, 0};
    if (net::Poll(&entry, 1, static_cast<int>(harness::kGenerousWait.count())) != 1) return false;
    uint8_t byte = 0;
    size_t received = 0;
    return net::Receive(connection, &byte, 1, &received) == net::Io::Closed;
  };
  // Once the oldest are gone, every idle connection has been accepted.
  for (size_t i = 0; i < kPushedOut; ++i) {
    EXPECT_TRUE(closed(idle[i])) << "connection " << i << " was not pushed out";
  }

  RawHost host(*server_, GetParam());
  EXPECT_EQ(host.Open(), 0u);

  for (size_t i = kPushedOut; i < idle.size(); ++i) {
    EXPECT_TRUE(closed(idle[i])) << "idle connection " << i << " was never closed";
  }
  EXPECT_EQ(host.control.Exchange({kInitialize}), Word(0)) << "the host is still served";
}

INSTANTIATE_TEST_SUITE_P(Transports, ServerTest, testing::Values(Transport::kUnix, Transport::kTcp),
                         TransportName);

TEST(TcpServerTest, StreamThatBreaksItsFramingIsClosed) {
  emulator::Device device(QuietDevice());
  emulator::Publication publication;
  publication.tcpPort = 0;
  emulator::Server server(device, publication);
  EXPECT_EQ(server.path(), "");
  ASSERT_NE(server.tcpPort(), 0);

  net::Socket raw = net::ConnectToLoopback(server.tcpPort(), harness::kGenerousWait);
  ASSERT_TRUE(raw.valid());
  const Bytes oversized = Word(static_cast<uint32_t>(wire::kMaxMessage + 1));
  size_t sent = 0;
  ASSERT_EQ(net::Send(raw, oversized.data(), oversized.size(), &sent), net::Io::Done);
  net::PollEntry closed{raw.get(), POLLIN, 0};
  ASSERT_EQ(net::Poll(&closed, 1, static_cast<int>(harness::kGenerousWait.count())), 1);
  uint8_t byte = 0;
  size_t received = 0;
  EXPECT_EQ(net::Receive(raw, &byte, 1, &received), net::Io::Closed);

  // The server goes on serving.
  RawConnection host(server, Transport::kTcp);
  const Bytes reply = host.Exchange({kHello});
  ASSERT_EQ(reply.size(), kHelloReplySize);
  EXPECT_EQ(WordAt(reply, 0), 0u);
}

TEST(TcpServerTest, ListensOn127001Only) {
  emulator::Device device(QuietDevice());
  emulator::Publication publication;
  publication.tcpPort = 0;
  emulator::Server server(device, publication);
  // A listener on every address would take this one too: it lies in the
  // loopback range, but is not 127.0.0.1.
  net::Socket elsewhere(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.tcpPort());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
  EXPECT_NE(connect(elsewhere.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_TRUE(net::ConnectToLoopback(server.tcpPort(), harness::kGenerousWait).valid());
}

}  // namespace
