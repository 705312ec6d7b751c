// The POSIX seam's device side against the emulator's socket server, used
// the way the library's USB layer uses it: find the device, open it, set the
// pipe policies, move transfers, and live through faults.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "emulator/device.h"
#include "emulator/socket_server.h"
#include "harness/wait.h"
#include "platform/platform.h"
#include "platform/transport/sockets.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Drives the platform layer's device calls over Unix sockets against two kinds of peer.
// TransportTest uses an emulated device behind a real server, while HandPlayedTransportTest
// answers the messages itself and can therefore announce an OUT frame too late. Handles are used
// in one order: OpenDevice, InitializeUsb, pipe calls, FreeUsb, CloseDevice. Calls that block
// until the test's own thread acts run through std::async, and Finish ends the process if one of
// them hangs.
constexpr uint8_t kOut = 0x03;
// The top bit of a USB endpoint address marks the IN direction, so this is endpoint 3 towards the
// host.
constexpr uint8_t kIn = 0x83;
constexpr uint32_t kCrBufferSmall = 0x1A;
constexpr uint32_t kErrorAccessDenied = 5;
// Long enough that a transfer ending by its time-out instead of the event
// under test fails the test rather than passing by luck.
constexpr uint32_t kLongTimeoutMs = 30000;
// For tests in which running into the time-out is itself an expected result.
constexpr uint32_t kShortTimeoutMs = 150;

// Owns a fresh directory and removes it with its contents on destruction. Declare it before
// whatever uses the path, since objects are destroyed in reverse order.
class TempDirectory {
 public:
  TempDirectory() {
    char pattern[] = "/tmp/sdq-transport-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDirectory() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets (or, with nullptr, removes) an environment variable for a scope.
class ScopedEnvironment {
 public:
  // The old value is copied, because setenv may overwrite the storage that getenv points to.
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    value != nullptr ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnvironment() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  // Kept as a pointer, so the name must outlive this object; the string literals passed here do.
  const char* name_;
  // Empty when the variable was not set, which the destructor restores by unsetting it; a variable
  // set to an empty string is kept apart from that.
  std::optional<std::string> old_;
};

// Widens byte by byte, which is right for ASCII paths such as the temporary ones used here.
std::wstring Wide(const std::string& text) { return {text.begin(), text.end()}; }

// How discovery lists an emulator's socket: the path with its backend's prefix.
std::wstring Listed(const std::string& socket) { return L"emulator:" + Wide(socket); }

// With both rates at zero, reads see just what a test sends. Tests that count transfers or expect
// a time-out depend on this.
emulator::Options QuietDevice() {
  emulator::Options options;
  options.poseHz = 0;
  options.imuHz = 0;
  return options;
}

platform::Guid ParseGuid(const wchar_t* text) {
  platform::Guid guid{};
  EXPECT_TRUE(platform::GuidFromString(text, &guid)) << "cannot parse the class";
  return guid;
}

platform::Guid DeviceClass() { return ParseGuid(L"{951EBE09-D2F6-4218-8D81-9092E07F668C}"); }

// Each path takes its length and a terminator, and one more terminator ends the list. Paths of 10
// and 12 characters need 1 + 11 + 13 = 25, and an empty list needs 1.
uint32_t ListSizeOf(const std::vector<std::wstring>& paths) {
  uint32_t size = 1;
  for (const std::wstring& path : paths) size += static_cast<uint32_t>(path.size()) + 1;
  return size;
}

// Discovery's multi-string as a list of paths, checked for the agreement of
// its size and its contents.
std::vector<std::wstring> Discover(const platform::Guid& cls = DeviceClass()) {
  uint32_t size = 0;
  EXPECT_EQ(platform::InterfaceListSize(cls, &size), platform::kCrSuccess);
  // One element more than the reported size, filled with a marker that must survive the call; if
  // it changes, the call wrote past the end.
  std::vector<wchar_t> list(size + 1, L'#');
  EXPECT_EQ(platform::InterfaceList(cls, list.data(), size), platform::kCrSuccess);
  EXPECT_EQ(list[size], L'#') << "the list ran past its size";
  std::vector<std::wstring> paths;
  // Steps over one path and its terminator at a time; the empty string at the end stops the loop.
  for (const wchar_t* at = list.data(); *at != L'\0'; at += paths.back().size() + 1) {
    paths.emplace_back(at);
  }
  EXPECT_EQ(ListSizeOf(paths), size);
  return paths;
}

// The result of a call made on another thread; a call that never returns
// ends the process with a message instead of hanging the test run.
template <typename T>
T Finish(std::future<T>& call, const char* what) {
  // A future from std::async waits for its call when destroyed, so a mere test failure would still
  // hang here. _Exit leaves without running destructors.
  if (call.wait_for(harness::kGenerousWait) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not return\n", what);
    std::_Exit(EXIT_FAILURE);
  }
  return call.get();
}

// A word as the wire carries it, written out here rather than packed by the
// seam under test.
Bytes Word(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// The outcome of one ReadPipe call. The buffer keeps its full capacity whatever was transferred,
// so tests can also check the bytes that were not written.
struct Read {
  uint32_t code;
  uint32_t transferred;
  Bytes buffer;
};

// ---- Discovery -----------------------------------------------------------

TEST(DiscoveryTest, ListsPublishedDevicesInNameOrder) {
  TempDirectory root;
  const std::string directory = root.path() + "/devices";
  ScopedEnvironment chosen("SDQ_DEVICE_DIR", directory.c_str());
  ScopedEnvironment emulatorOnly("SDQ_BACKEND", "emulator");
  emulator::Device first(QuietDevice());
  emulator::Device second(QuietDevice());
  emulator::Device third(QuietDevice());

  // Nothing has been published, so the directory does not exist yet. That counts as success with
  // no devices, not as an error.
  EXPECT_EQ(Discover(), std::vector<std::wstring>{}) << "no directory: an empty list";

  // Held in an optional so that the server can be stopped in the middle of the test.
  std::optional<emulator::Server> late(std::in_place, first, directory, "device-b");
  EXPECT_EQ(Discover(), std::vector<std::wstring>{Listed(directory + "/device-b")});

  // Published out of name order, so that a listing in any order of creation
  // shows.
  emulator::Server early(second, directory, "device-a");
  emulator::Server last(third, directory, "device-c");
  EXPECT_EQ(Discover(), (std::vector<std::wstring>{Listed(directory + "/device-a"),
                                                   Listed(directory + "/device-b"),
                                                   Listed(directory + "/device-c")}));

  late.reset();
  EXPECT_EQ(Discover(), (std::vector<std::wstring>{Listed(directory + "/device-a"),
                                                   Listed(directory + "/device-c")}))
      << "a stopped emulator withdraws its device";
}

// SDQ_DEVICE_INDEX=N makes the N-th device the first of the list, the one the library opens;
// anything but a short decimal number finds none rather than another device.
TEST(DiscoveryTest, TheChosenIndexComesFirstAndAMalformedOneFindsNothing) {
  TempDirectory root;
  ScopedEnvironment chosen("SDQ_DEVICE_DIR", root.path().c_str());
  ScopedEnvironment emulatorOnly("SDQ_BACKEND", "emulator");
  emulator::Device first(QuietDevice());
  emulator::Device second(QuietDevice());
  emulator::Device third(QuietDevice());
  emulator::Server a(first, root.path(), "device-a");
  emulator::Server b(second, root.path(), "device-b");
  emulator::Server c(third, root.path(), "device-c");
  const std::wstring deviceA = Listed(root.path() + "/device-a");
  const std::wstring deviceB = Listed(root.path() + "/device-b");
  const std::wstring deviceC = Listed(root.path() + "/device-c");
  struct Case {
    const char* index;
    std::vector<std::wstring> listed;
  };
  const Case cases[] = {
      {nullptr, {deviceA, deviceB, deviceC}},
      {"", {deviceA, deviceB, deviceC}},
      {"0", {deviceA, deviceB, deviceC}},
      {"1", {deviceB, deviceC}},
      {"2", {deviceC}},
      {"3", {}},
      {"0001", {deviceB, deviceC}},
      {"12345", {}},
      {"-1", {}},
      {"+1", {}},
      {" 1", {}},
      {"1 ", {}},
      {"1x", {}},
      {"0x1", {}},
  };
  for (const Case& row : cases) {
    ScopedEnvironment index("SDQ_DEVICE_INDEX", row.index);
    EXPECT_EQ(Discover(), row.listed) << "SDQ_DEVICE_INDEX=" << (row.index ? row.index : "unset");
  }
}

TEST(DiscoveryTest, ListThatGrewSinceItsSizeWasTakenDoesNotFit) {
  TempDirectory root;
  ScopedEnvironment chosen("SDQ_DEVICE_DIR", root.path().c_str());
  emulator::Device first(QuietDevice());
  emulator::Device second(QuietDevice());
  emulator::Server one(first, root.path(), "device0");
  uint32_t size = 0;
  ASSERT_EQ(platform::InterfaceListSize(DeviceClass(), &size), platform::kCrSuccess);

  // Published between the size query and the listing, so the buffer has room for one path while
  // two exist. The call must report this rather than return a shortened list.
  emulator::Server another(second, root.path(), "device1");
  std::vector<wchar_t> list(size);
  EXPECT_EQ(platform::InterfaceList(DeviceClass(), list.data(), size), kCrBufferSmall);
}

TEST(DiscoveryTest, FindsTheDeviceInTheRuntimeDirectoryUnderItsClass) {
  TempDirectory runtime;
  // Removed so that the path has to come from XDG_RUNTIME_DIR, on the server's side as well as in
  // discovery.
  ScopedEnvironment noChoice("SDQ_DEVICE_DIR", nullptr);
  ScopedEnvironment emulatorOnly("SDQ_BACKEND", "emulator");
  ScopedEnvironment session("XDG_RUNTIME_DIR", runtime.path().c_str());
  emulator::Device device(QuietDevice());
  emulator::Server server(device);

  const std::string expected =
      runtime.path() + "/sensordata-quillmere/{951EBE09-D2F6-4218-8D81-9092E07F668C}/device0";
  EXPECT_EQ(server.path(), expected);
  // The class given in lower case names the same directory.
  EXPECT_EQ(Discover(ParseGuid(L"{951ebe09-d2f6-4218-8d81-9092e07f668c}")),
            std::vector<std::wstring>{Listed(expected)});
  EXPECT_EQ(Discover(ParseGuid(L"{00000000-0000-0000-0000-000000000001}")),
            std::vector<std::wstring>{});
}

TEST(GuidTest, AcceptsTheRegistryFormOnly) {
  // The first three groups are stored low byte first, so 951EBE09 becomes 09 BE 1E 95; the last
  // eight bytes keep the order of the text.
  const Bytes deviceClassBytes = {0x09, 0xBE, 0x1E, 0x95, 0xF6, 0xD2, 0x18, 0x42,
                                  0x8D, 0x81, 0x90, 0x92, 0xE0, 0x7F, 0x66, 0x8C};
  struct Case {
    const wchar_t* text;
    bool accepted;
  };
  // The refused texts lack both braces, lack the closing one, carry a character after it, hold a
  // digit that is not hexadecimal, have a hyphen one place too far right, or are empty. The
  // misplaced hyphen leaves the length right, so checking the length is not enough.
  const Case cases[] = {
      {L"{951EBE09-D2F6-4218-8D81-9092E07F668C}", true},
      {L"{951ebe09-d2f6-4218-8d81-9092e07f668c}", true},
      {L"951EBE09-D2F6-4218-8D81-9092E07F668C", false},
      {L"{951EBE09-D2F6-4218-8D81-9092E07F668C", false},
      {L"{951EBE09-D2F6-4218-8D81-9092E07F668C}x", false},
      {L"{951EBE09-D2F6-4218-8D81-9092E07F668G}", false},
      {L"{951EBE09D-2F6-4218-8D81-9092E07F668C}", false},
      {L"", false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    const Case& c = cases[i];
    platform::Guid guid{};
    ASSERT_EQ(platform::GuidFromString(c.text, &guid), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(Bytes(guid.bytes, guid.bytes + 16), deviceClassBytes);
    }
  }
}

// ---- Opening and transfers -------------------------------------------------

class TransportTest : public testing::Test {
 protected:
  // Runs after failed openings and after tests that closed the device themselves, so FreeUsb and
  // CloseDevice have to accept null.
  void TearDown() override { Close(); }

  // As the library opens the device: the file, then WinUSB on it.
  void Open() {
    uint32_t error = 0;
    handle_ = platform::OpenDevice(Wide(server_->path()).c_str(), &error);
    // A fatal assertion leaves only this helper, which is why tests call it inside
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(handle_, nullptr) << "OpenDevice failed with " << error;
    usb_ = platform::InitializeUsb(handle_, &error);
    ASSERT_NE(usb_, nullptr) << "InitializeUsb failed with " << error;
  }

  // The USB handle was made from the device handle, so it goes first. Clearing both lets TearDown
  // call this again.
  void Close() {
    platform::FreeUsb(usb_);
    platform::CloseDevice(handle_);
    usb_ = nullptr;
    handle_ = nullptr;
  }

  void SetTimeout(uint8_t pipe, uint32_t milliseconds) {
    ASSERT_TRUE(platform::SetPipePolicy(usb_, pipe, platform::kPipeTransferTimeout,
                                        sizeof milliseconds, &milliseconds));
  }

  // A read into a buffer that holds `fill` before, so that untouched bytes
  // show.
  Read ReadIn(uint32_t capacity = 272, uint8_t fill = 0xEE) {
    Read read{0, 0, Bytes(capacity, fill)};
    read.code = platform::ReadPipe(usb_, kIn, read.buffer.data(), capacity, &read.transferred);
    return read;
  }

  // The read may not have started when this returns. Its thread uses the fixture's handles, so the
  // read must have ended before they are closed.
  std::future<Read> ReadInBackground() {
    return std::async(std::launch::async, [this] { return ReadIn(); });
  }

  // Returns the error code, with 0 for success; the byte count is checked just in that case.
  uint32_t Write(const Bytes& frame) {
    uint32_t transferred = 0;
    uint32_t code = platform::WritePipe(usb_, kOut, frame.data(),
                                        static_cast<uint32_t>(frame.size()), &transferred);
    if (code == 0) {
      EXPECT_EQ(transferred, frame.size());
    }
    return code;
  }

  TempDirectory directory_;
  emulator::Device device_{QuietDevice()};
  // Declared after the device it serves and the directory it publishes in, so it is destroyed
  // before them. Being optional lets a test stop the emulator while the host is still connected.
  std::optional<emulator::Server> server_{std::in_place, device_, directory_.path()};
  platform::DeviceHandle handle_ = nullptr;
  platform::UsbHandle usb_ = nullptr;
};

TEST_F(TransportTest, OpeningFailsWithTheCause) {
  struct Case {
    const char* name;
    std::function<std::string()> arrange;  // the path to open
    uint32_t error;
  };
  const Case cases[] = {
      {"nothing at the path", [&] { return directory_.path() + "/absent"; },
       platform::kErrorFileNotFound},
      {"a plain file",
       [&] {
         // The temporary stream is destroyed at the end of the next statement, so the file is
         // closed before it is opened as a device.
         std::string path = directory_.path() + "/plain";
         std::ofstream(path) << "not a device";
         return path;
       },
       platform::kErrorFileNotFound},
      {"the device fails its opening",
       [&] {
         // Runs just before its own case opens the device, so the failure cannot hit the cases
         // before it.
         device_.FailOpen(platform::kErrorGenFailure);
         return server_->path();
       },
       platform::kErrorGenFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t error = 0;
    EXPECT_EQ(platform::OpenDevice(Wide(c.arrange()).c_str(), &error), nullptr);
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(TransportTest, InitializeFailsWithTheDevicesError) {
  device_.FailInitialize(platform::kErrorBadCommand);
  uint32_t error = 0;
  handle_ = platform::OpenDevice(Wide(server_->path()).c_str(), &error);
  ASSERT_NE(handle_, nullptr) << error;
  // The device handle stays open after this failure; TearDown closes it, with a null USB handle
  // beside it.
  EXPECT_EQ(platform::InitializeUsb(handle_, &error), nullptr);
  EXPECT_EQ(error, platform::kErrorBadCommand);
}

TEST_F(TransportTest, OneHostAtATimeAndEachNewOpeningServed) {
  for (uint8_t opening = 0; opening < 3; ++opening) {
    SCOPED_TRACE(testing::Message() << "opening " << int{opening});
    // Straight after the previous host closed: what the device sends now
    // belongs to this one.
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(SetTimeout(kIn, static_cast<uint32_t>(harness::kGenerousWait.count())));
    uint32_t error = 0;
    // A second opening while the first is held must be refused without disturbing it: the write
    // and read that follow still succeed.
    EXPECT_EQ(platform::OpenDevice(Wide(server_->path()).c_str(), &error), nullptr);
    EXPECT_EQ(error, kErrorAccessDenied);
    EXPECT_EQ(Write({0x10, opening}), 0u);
    // The opening's number travels in the data, so a transfer left over from the previous host
    // would show.
    device_.SendRaw({0x20, opening});
    Read answer = ReadIn();
    EXPECT_EQ(answer.code, 0u);
    EXPECT_EQ(Bytes(answer.buffer.begin(), answer.buffer.begin() + 2), (Bytes{0x20, opening}));
    Close();
  }
  // A write can return before the device has recorded its frame, so wait before comparing.
  ASSERT_TRUE(device_.WaitForOutTransfers(3, harness::kGenerousWait));
  EXPECT_EQ(device_.OutTransfers(), (std::vector<Bytes>{{0x10, 0}, {0x10, 1}, {0x10, 2}}));
}

TEST_F(TransportTest, PoliciesReachTheDeviceWhichMayRefuseThem) {
  ASSERT_NO_FATAL_FAILURE(Open());
  device_.FailPolicy(kIn, platform::kShortPacketTerminate);
  const uint8_t off = 0;
  const uint32_t timeout = 200;
  EXPECT_TRUE(platform::SetPipePolicy(usb_, kOut, platform::kPipeTransferTimeout, 4, &timeout));
  EXPECT_FALSE(platform::SetPipePolicy(usb_, kIn, platform::kShortPacketTerminate, 1, &off));

  // The refused call is listed too: the device sees the request and turns it down, so the failure
  // is not made up on the host's side.
  const std::vector<emulator::PolicyCall> calls = device_.PolicyCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].pipe, kOut);
  EXPECT_EQ(calls[0].policy, platform::kPipeTransferTimeout);
  // The 32-bit value 200 arrives as four bytes, lowest first; the other policy travels as a single
  // byte.
  EXPECT_EQ(calls[0].value, (Bytes{200, 0, 0, 0}));
  EXPECT_EQ(calls[1].pipe, kIn);
  EXPECT_EQ(calls[1].value, Bytes{0});
}

TEST_F(TransportTest, WritesAndReadsRunSideBySideAndKeepTheirBytes) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // No time-out yet: the read waits for as long as it takes.
  std::future<Read> pending = ReadInBackground();
  const Bytes longFrame(272, 0xA5);
  const Bytes shortFrame = {0xA5, 0x01, 0x02};
  // Both writes must finish while the read is still waiting. If reads and writes shared one lock,
  // this would hang, as nothing has been sent to end the read.
  EXPECT_EQ(Write(longFrame), 0u);
  EXPECT_EQ(Write(shortFrame), 0u);
  ASSERT_TRUE(device_.WaitForOutTransfers(2, harness::kGenerousWait));
  EXPECT_EQ(device_.OutTransfers(), (std::vector<Bytes>{longFrame, shortFrame}));

  const Bytes answer = {0x01, 0x46, 0x00, 0x00, 0x07};
  device_.SendRaw(answer);
  Read read = Finish(pending, "the pending read");
  EXPECT_EQ(read.code, 0u);
  ASSERT_EQ(read.transferred, answer.size());
  EXPECT_EQ(Bytes(read.buffer.begin(), read.buffer.begin() + 5), answer);
}

TEST_F(TransportTest, OneReadIsOneTransfer) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // Meant for the third read, which has to find nothing; the first two have data waiting.
  ASSERT_NO_FATAL_FAILURE(SetTimeout(kIn, kShortTimeoutMs));
  const Bytes small(10, 0x11);
  Bytes large(300);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i);
  device_.SendRaw(small);
  device_.SendRaw(large);

  Read first = ReadIn(272, 0xEE);
  EXPECT_EQ(first.code, 0u);
  EXPECT_EQ(first.transferred, 10u);
  Bytes expected = small;
  expected.resize(272, 0xEE);
  EXPECT_EQ(first.buffer, expected) << "bytes past the transfer keep what they held";

  // The transfer has 300 bytes and the buffer 272. The read still succeeds, and the remaining 28
  // bytes are dropped instead of starting the next read.
  Read second = ReadIn(272);
  EXPECT_EQ(second.code, 0u);
  EXPECT_EQ(second.transferred, 272u);
  EXPECT_EQ(second.buffer, Bytes(large.begin(), large.begin() + 272));

  EXPECT_EQ(ReadIn().code, platform::kErrorSemTimeout)
      << "what did not fit the buffer is not a transfer of its own";
}

TEST_F(TransportTest, InjectedReadErrorFailsThatReadAlone) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(SetTimeout(kIn, kLongTimeoutMs));
  const Bytes frame = {0x01, 0x53, 0x00};
  for (uint32_t code :
       {platform::kErrorBadCommand, platform::kErrorIoPending, platform::kErrorGenFailure}) {
    SCOPED_TRACE(testing::Message() << "error " << code);
    // Set before the frame is sent, because the server reads the IN pipe continuously and could
    // otherwise pass the frame on first.
    device_.InjectReadErrors(code, 1);
    device_.SendRaw(frame);
    Read failed = ReadIn(272, 0xEE);
    EXPECT_EQ(failed.code, code);
    EXPECT_EQ(failed.buffer, Bytes(272, 0xEE)) << "a failed read leaves the buffer alone";
    // The frame was not used up by the failed read and arrives whole with the next one.
    Read next = ReadIn();
    EXPECT_EQ(next.code, 0u);
    EXPECT_EQ(next.transferred, frame.size());
  }
}

TEST_F(TransportTest, ReadEndsWithSemaphoreTimeoutOnceTheTimeOutIsSet) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(SetTimeout(kIn, kShortTimeoutMs));
  Read read = ReadIn(272, 0xEE);
  EXPECT_EQ(read.code, platform::kErrorSemTimeout);
  EXPECT_EQ(read.buffer, Bytes(272, 0xEE));
}

TEST_F(TransportTest, AbortEndsTheReadInProgressAndNoLaterOne) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(SetTimeout(kIn, kLongTimeoutMs));
  platform::AbortPipe(usb_, kIn);  // nothing in progress: no effect
  device_.SendRaw({0x21});
  // If the idle abort were remembered, this read would be aborted instead of returning the byte.
  EXPECT_EQ(ReadIn().code, 0u);

  std::future<Read> pending = ReadInBackground();
  // The read may not have begun yet when an abort comes; aborting until it
  // ends reaches it whenever it does.
  EXPECT_TRUE(harness::WaitUntil([&] {
    platform::AbortPipe(usb_, kIn);
    return pending.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
  }));
  // The read's own time-out is 30 s, and running into it would give a different code, so this
  // result can only come from an abort.
  EXPECT_EQ(Finish(pending, "the aborted read").code, platform::kErrorOperationAborted);

  device_.SendRaw({0x22});
  // Several aborts may have been issued above; none of them may carry over to this read.
  Read after = ReadIn();
  EXPECT_EQ(after.code, 0u);
  EXPECT_EQ(after.buffer[0], 0x22);
}

// Two ways to lose the device: it disconnects while its server runs on, or the server itself is
// destroyed and its connections go with it.
enum class Loss { kCablePulled, kEmulatorGone };

class DeviceLossTest : public TransportTest, public testing::WithParamInterface<Loss> {};

TEST_P(DeviceLossTest, EndsTransfersAtOnceAndForGood) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(SetTimeout(kIn, kLongTimeoutMs));
  ASSERT_NO_FATAL_FAILURE(SetTimeout(kOut, kLongTimeoutMs));
  std::future<Read> pending = ReadInBackground();
  if (GetParam() == Loss::kCablePulled) {
    device_.Disconnect();
  } else {
    server_.reset();
  }
  // With a 30 s time-out set, this code shows that the loss itself ended the read.
  EXPECT_EQ(Finish(pending, "the read in progress").code, platform::kErrorDeviceNotConnected);
  // These transfers start after the loss and must fail with the same code, not wait for their
  // time-outs.
  EXPECT_EQ(ReadIn().code, platform::kErrorDeviceNotConnected);
  EXPECT_EQ(Write({0x31}), platform::kErrorDeviceNotConnected);
}

INSTANTIATE_TEST_SUITE_P(Losses, DeviceLossTest,
                         testing::Values(Loss::kCablePulled, Loss::kEmulatorGone),
                         [](const testing::TestParamInfo<Loss>& loss) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names.
                           return loss.param == Loss::kCablePulled ? "CablePulled" : "EmulatorGone";
                         });

TEST_F(TransportTest, RefusedWriteTimesOut) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(SetTimeout(kOut, kShortTimeoutMs));
  device_.RefuseWrites(true);
  // The device does not announce that it holds the frame, so the host gives up and sends no
  // confirmation. Without one the frame must not be carried out later, which the final comparison
  // checks.
  EXPECT_EQ(Write({0x41}), platform::kErrorSemTimeout);
  device_.RefuseWrites(false);
  EXPECT_EQ(Write({0x42}), 0u);
  ASSERT_TRUE(device_.WaitForOutTransfers(1, harness::kGenerousWait));
  EXPECT_EQ(device_.OutTransfers(), std::vector<Bytes>{Bytes{0x42}})
      << "the refused frame is not taken once the device takes writes again";
}

// ---- Against a hand-played emulator ------------------------------------------

// Speaks the server's side of the wire step by step, for what the emulated
// device never does on its own (announcing an offer late).
class HandPlayedEmulator {
 public:
  explicit HandPlayedEmulator(const std::string& path) : path_(path) {
    sockaddr_un address{};
    EXPECT_TRUE(net::UnixAddress(path, &address));
    listener_.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    EXPECT_EQ(bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener_.get(), 4), 0);
  }

  const std::string& path() const { return path_; }

  net::Socket Accept() {
    pollfd ready{listener_.get(), POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, static_cast<int>(harness::kGenerousWait.count())), 1);
    return net::Socket(accept(listener_.get(), nullptr, nullptr));
  }

  Bytes Receive(const net::Socket& connection) {
    pollfd ready{connection.get(), POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, static_cast<int>(harness::kGenerousWait.count())), 1);
    Bytes message(512);
    ssize_t size = recv(connection.get(), message.data(), message.size(), MSG_DONTWAIT);
    message.resize(size > 0 ? static_cast<size_t>(size) : 0);
    return message;
  }

  void Send(const net::Socket& connection, const Bytes& message) {
    EXPECT_EQ(send(connection.get(), message.data(), message.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(message.size()));
  }
  void SendWord(const net::Socket& connection, uint32_t word) { Send(connection, Word(word)); }

  // True when nothing has arrived on the connection.
  static bool Quiet(const net::Socket& connection) {
    pollfd ready{connection.get(), POLLIN, 0};
    return poll(&ready, 1, 0) == 0;
  }

 private:
  std::string path_;
  net::Socket listener_;
};

// A host opened on a hand-played emulator, as the library opens it.
class HandPlayedTransportTest : public testing::Test {
 protected:
  // Handed out in the hello reply and expected back in both attach requests; the test has no other
  // use for the number.
  static constexpr uint32_t kSession = 7;

  void SetUp() override {
    auto opened = std::async(std::launch::async, [&] {
      uint32_t error = 0;
      return platform::OpenDevice(Wide(emulator_.path()).c_str(), &error);
    });
    control_ = emulator_.Accept();
    EXPECT_EQ(emulator_.Receive(control_), Bytes{0x01}) << "Hello";
    emulator_.Send(control_, Joined({Word(0), Word(kSession)}));
    device_ = Finish(opened, "OpenDevice");
    ASSERT_NE(device_, nullptr);

    auto initialized = std::async(std::launch::async, [&] {
      uint32_t error = 0;
      return platform::InitializeUsb(device_, &error);
    });
    EXPECT_EQ(emulator_.Receive(control_), Bytes{0x02}) << "Initialize";
    emulator_.SendWord(control_, 0);
    for (uint8_t pipe : {kOut, kIn}) {
      net::Socket& connection = pipe == kOut ? out_ : in_;
      connection = emulator_.Accept();
      EXPECT_EQ(emulator_.Receive(connection), Joined({{0x04, pipe}, Word(kSession)}))
          << "AttachPipe";
      emulator_.SendWord(connection, 0);
    }
    usb_ = Finish(initialized, "InitializeUsb");
    ASSERT_NE(usb_, nullptr);
  }

  void TearDown() override {
    platform::FreeUsb(usb_);
    platform::CloseDevice(device_);
  }

  void SetOutTimeout(uint32_t milliseconds) {
    // Setting a policy is a request with a reply on the control connection, so this thread reads
    // the request and answers 0 for success. Its contents are not checked here.
    auto policy = std::async(std::launch::async, [&] {
      return platform::SetPipePolicy(usb_, kOut, platform::kPipeTransferTimeout, 4, &milliseconds);
    });
    emulator_.Receive(control_);
    emulator_.SendWord(control_, 0);
    ASSERT_TRUE(Finish(policy, "SetPipePolicy"));
  }

  std::future<Read> ReadIn() {
    return std::async(std::launch::async, [this] {
      Read read{0, 0, Bytes(272, 0xEE)};
      read.code = platform::ReadPipe(usb_, kIn, read.buffer.data(), 272, &read.transferred);
      return read;
    });
  }

  // The marker is captured by value because the lambda runs on after this function returns; it is
  // the whole one-byte frame.
  std::future<uint32_t> Write(uint8_t marker) {
    return std::async(std::launch::async, [this, marker] {
      uint32_t transferred = 0;
      return platform::WritePipe(usb_, kOut, &marker, 1, &transferred);
    });
  }

  // The next message on the OUT pipe must be the offer of a write of
  // `marker`; returns its sequence number.
  uint32_t ReceiveOffer(uint8_t marker) {
    Bytes message = emulator_.Receive(out_);
    EXPECT_EQ(message.size(), 6u);
    if (message.size() != 6) return 0;
    EXPECT_EQ(message.front(), 0x01) << "an offer";
    EXPECT_EQ(message.back(), marker);
    const uint32_t sequence =
        message[1] | message[2] << 8 | message[3] << 16 | static_cast<uint32_t>(message[4]) << 24;
    EXPECT_EQ(message, Joined({{0x01}, Word(sequence), {marker}}));
    return sequence;
  }

  Bytes ConfirmationOf(uint32_t sequence) { return Joined({{0x02}, Word(sequence)}); }

  std::future<bool> SetPolicy(uint8_t pipe, uint32_t policy, Bytes value) {
    return std::async(std::launch::async, [this, pipe, policy, value] {
      return platform::SetPipePolicy(usb_, pipe, policy, static_cast<uint32_t>(value.size()),
                                     value.data());
    });
  }

  TempDirectory directory_;
  HandPlayedEmulator emulator_{directory_.path() + "/device0"};
  net::Socket control_;
  net::Socket out_;
  net::Socket in_;
  platform::DeviceHandle device_ = nullptr;
  platform::UsbHandle usb_ = nullptr;
};

TEST_F(HandPlayedTransportTest, FrameTheDeviceHoldsWithinTheTimeOutIsConfirmed) {
  ASSERT_NO_FATAL_FAILURE(SetOutTimeout(kLongTimeoutMs));
  auto write = Write(1);
  const uint32_t sequence = ReceiveOffer(1);
  // Sending the sequence back announces that the device holds the frame. That is what lets the
  // write succeed and the host confirm.
  emulator_.SendWord(out_, sequence);
  EXPECT_EQ(Finish(write, "the write the device holds"), 0u);
  EXPECT_EQ(emulator_.Receive(out_), ConfirmationOf(sequence));
}

TEST_F(HandPlayedTransportTest, FrameTheDeviceHoldsOnlyAfterTheTimeOutIsNeverConfirmed) {
  ASSERT_NO_FATAL_FAILURE(SetOutTimeout(kShortTimeoutMs));
  auto late = Write(1);
  const uint32_t lateSequence = ReceiveOffer(1);
  EXPECT_EQ(Finish(late, "the write the device holds too late"), platform::kErrorSemTimeout);
  // Nobody is waiting for this announcement any more. It stays unread on the connection, where the
  // next write will meet it.
  emulator_.SendWord(out_, lateSequence);

  // The announcement that came late is not taken for the next write's...
  auto next = Write(2);
  const uint32_t nextSequence = ReceiveOffer(2);
  EXPECT_NE(nextSequence, lateSequence);
  // The second write now meets the old sequence twice. It has to compare numbers and go on
  // waiting, so it ends by its time-out.
  emulator_.SendWord(out_, lateSequence);
  EXPECT_EQ(Finish(next, "the write whose own announcement never came"),
            platform::kErrorSemTimeout);

  // ...and neither write is ever confirmed: the next message is an offer.
  ASSERT_NO_FATAL_FAILURE(SetOutTimeout(kLongTimeoutMs));
  auto third = Write(3);
  // A confirmation of either earlier write would arrive here first and fail the checks on size and
  // kind in ReceiveOffer.
  const uint32_t thirdSequence = ReceiveOffer(3);
  // A stale announcement comes ahead of the right one, so the write must skip the first and still
  // accept the second.
  emulator_.SendWord(out_, nextSequence);
  emulator_.SendWord(out_, thirdSequence);
  EXPECT_EQ(Finish(third, "the write the device holds in time"), 0u);
  EXPECT_EQ(emulator_.Receive(out_), ConfirmationOf(thirdSequence));
}

// A device that stops answering is hung, not gone: its silence fails the
// request by the reply's time-out and the transfers by theirs, never with
// "device not connected", and the reply that comes late is taken for the
// request it answers, not for the next one.
TEST_F(HandPlayedTransportTest, SilentDeviceTimesOutAndItsLateReplyAnswersNothingElse) {
  const Bytes shortTimeout = Word(kShortTimeoutMs);
  auto unanswered = SetPolicy(kOut, platform::kPipeTransferTimeout, shortTimeout);
  EXPECT_EQ(emulator_.Receive(control_), Joined({{0x03, kOut}, Word(3), shortTimeout}));
  EXPECT_FALSE(Finish(unanswered, "the policy the device does not answer"));

  // While its reply is owed nothing more is asked of the device.
  auto unasked = SetPolicy(kIn, platform::kPipeTransferTimeout, shortTimeout);
  EXPECT_FALSE(Finish(unasked, "a policy while a reply is owed"));
  EXPECT_TRUE(HandPlayedEmulator::Quiet(control_)) << "a request went to a silent device";

  // The time-outs asked for hold, so the transfers end by them.
  auto write = Write(1);
  ReceiveOffer(1);
  EXPECT_EQ(Finish(write, "a write the silent device does not announce"),
            platform::kErrorSemTimeout);
  auto read = ReadIn();
  EXPECT_EQ(Finish(read, "a read from the silent device").code, platform::kErrorSemTimeout);

  // The device answers the first request late, then refuses the next one.
  emulator_.SendWord(control_, 0);
  auto refused = SetPolicy(kIn, platform::kShortPacketTerminate, {0});
  EXPECT_EQ(emulator_.Receive(control_), Joined({{0x03, kIn}, Word(1), {0}}));
  emulator_.SendWord(control_, platform::kErrorGenFailure);
  EXPECT_FALSE(Finish(refused, "the refused policy")) << "the late reply was taken for this one";
  auto taken = SetPolicy(kIn, platform::kAllowPartialReads, {1});
  EXPECT_EQ(emulator_.Receive(control_), Joined({{0x03, kIn}, Word(5), {1}}));
  emulator_.SendWord(control_, 0);
  EXPECT_TRUE(Finish(taken, "the policy the device takes"));
}

}  // namespace
