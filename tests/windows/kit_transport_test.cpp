// The emulator kit's winusb.dll and cfgmgr32.dll called as the library calls
// them, against the emulator's server on loopback TCP in this process: the
// promises of the Unix transport, kept over TCP.
#include <gtest/gtest.h>

// winsock2.h (through the server) comes before windows.h.
// clang-format off
#include "emulator/socket_server.h"
#include <windows.h>
#include <cfgmgr32.h>
#include <winusb.h>
// clang-format on

#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "emulator/device.h"
#include "harness/wait.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Both address endpoint 3; the top bit, 0x80, marks the direction towards the host.
constexpr UCHAR kOut = 0x03;
constexpr UCHAR kIn = 0x83;
// The short limit serves where a timeout is expected, the long one where it must not decide the
// outcome.
constexpr ULONG kShortTimeoutMs = 150;
constexpr ULONG kLongTimeoutMs = 30000;

GUID DeviceClass() {
  GUID guid{};
  CLSIDFromString(L"{951EBE09-D2F6-4218-8D81-9092E07F668C}", &guid);
  return guid;
}

// A missing export records a failure and yields a null pointer, and the test goes on. The cast
// through void (*)() keeps compilers from warning about unrelated function types.
template <typename Function>
Function Find(HMODULE module, const char* name) {
  const FARPROC found = GetProcAddress(module, name);
  EXPECT_NE(found, nullptr) << name;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

// The kit's two DLLs, loaded from where the build puts them.
struct Kit {
  Kit()
      : cfgmgr32(LoadLibraryW(L"" SDQ_KIT_DIR "/cfgmgr32.dll")),
        winusb(LoadLibraryW(L"" SDQ_KIT_DIR "/winusb.dll")) {
    EXPECT_NE(cfgmgr32, nullptr);
    EXPECT_NE(winusb, nullptr);
  }
  ~Kit() {
    FreeLibrary(winusb);
    FreeLibrary(cfgmgr32);
  }

  // The modules come first because members are initialised in declaration order and each lookup
  // below needs its module loaded.
  HMODULE cfgmgr32;
  HMODULE winusb;
  decltype(&CM_Get_Device_Interface_List_SizeW) listSize =
      Find<decltype(&CM_Get_Device_Interface_List_SizeW)>(cfgmgr32,
                                                          "CM_Get_Device_Interface_List_SizeW");
  decltype(&CM_Get_Device_Interface_ListW) list =
      Find<decltype(&CM_Get_Device_Interface_ListW)>(cfgmgr32, "CM_Get_Device_Interface_ListW");
  decltype(&WinUsb_Initialize) initialize =
      Find<decltype(&WinUsb_Initialize)>(winusb, "WinUsb_Initialize");
  decltype(&WinUsb_Free) free = Find<decltype(&WinUsb_Free)>(winusb, "WinUsb_Free");
  decltype(&WinUsb_SetPipePolicy) setPolicy =
      Find<decltype(&WinUsb_SetPipePolicy)>(winusb, "WinUsb_SetPipePolicy");
  decltype(&WinUsb_WritePipe) write = Find<decltype(&WinUsb_WritePipe)>(winusb, "WinUsb_WritePipe");
  decltype(&WinUsb_ReadPipe) read = Find<decltype(&WinUsb_ReadPipe)>(winusb, "WinUsb_ReadPipe");
  decltype(&WinUsb_AbortPipe) abort = Find<decltype(&WinUsb_AbortPipe)>(winusb, "WinUsb_AbortPipe");
};

struct Read {
  DWORD code;
  ULONG transferred;
  Bytes buffer;
};

// Each test gets a fresh device, server and kit. The device is declared before the server that
// uses it, and so outlives it.
class KitTransportTest : public testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which server_->tcpPort() then reports.
  static emulator::Publication OnTcp() {
    emulator::Publication publication;
    publication.tcpPort = 0;
    return publication;
  }

  void SetUp() override {
    SetEnvironmentVariableA("SDQ_EMULATOR_PORT", std::to_string(server_->tcpPort()).c_str());
  }

  // Undoes Open() in reverse, the WinUSB handle before its file, and copes with an Open() that
  // stopped half-way.
  void TearDown() override {
    if (usb_ != nullptr) kit_.free(usb_);
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }

  // The first path the configuration manager lists, as the library takes it.
  std::wstring FirstPath() {
    GUID cls = DeviceClass();
    ULONG size = 0;
    EXPECT_EQ(kit_.listSize(&size, &cls, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT),
              CR_SUCCESS);
    // The list is a run of null-terminated strings closed by an empty one. The extra zero keeps
    // the buffer terminated even for a size of 0, and the conversion on return stops at the first
    // null: it gives the first path, or an empty string.
    std::vector<wchar_t> list(size + 1, L'\0');
    EXPECT_EQ(kit_.list(&cls, nullptr, list.data(), size, CM_GET_DEVICE_INTERFACE_LIST_PRESENT),
              CR_SUCCESS);
    return list.data();
  }

  // As the library opens the device: the file, then WinUSB on it.
  DWORD Open() {
    // WinUSB needs a handle opened with FILE_FLAG_OVERLAPPED. It stays in file_ even if WinUSB
    // then refuses it, so TearDown() closes it.
    file_ = CreateFileW(FirstPath().c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return GetLastError();
    return kit_.initialize(file_, &usb_) ? ERROR_SUCCESS : GetLastError();
  }

  // A failed ASSERT leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
  // the test as well.
  void SetTimeout(UCHAR pipe, ULONG milliseconds) {
    ASSERT_TRUE(
        kit_.setPolicy(usb_, pipe, PIPE_TRANSFER_TIMEOUT, sizeof milliseconds, &milliseconds));
  }

  DWORD Write(const Bytes& frame) {
    ULONG transferred = 0;
    Bytes copy = frame;
    if (kit_.write(usb_, kOut, copy.data(), static_cast<ULONG>(copy.size()), &transferred,
                   nullptr)) {
      EXPECT_EQ(transferred, frame.size());
      return ERROR_SUCCESS;
    }
    return GetLastError();
  }

  // The 0xEE fill makes bytes the read did not write stand out from zeros.
  Read ReadIn(ULONG capacity = 272) {
    Read read{0, 0, Bytes(capacity, 0xEE)};
    read.code = kit_.read(usb_, kIn, read.buffer.data(), capacity, &read.transferred, nullptr)
                    ? ERROR_SUCCESS
                    : GetLastError();
    return read;
  }

  // Rates of zero keep generated samples out of the stream, so a read meets just what the test
  // sends.
  emulator::Device device_{[] {
    emulator::Options options;
    options.poseHz = 0;
    options.imuHz = 0;
    return options;
  }()};
  // Optional, so that a test can take the server away with reset() while the handles stay open.
  std::optional<emulator::Server> server_{std::in_place, device_, OnTcp()};
  Kit kit_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  WINUSB_INTERFACE_HANDLE usb_ = nullptr;
};

TEST_F(KitTransportTest, ListsTheDeviceOnlyWhileAnEmulatorAnswers) {
  const std::wstring path = FirstPath();
  EXPECT_NE(path.find(L"sdq-emulator-kit\\usb#vid_1209&pid_0001#127.0.0.1_" +
                      std::to_wstring(server_->tcpPort()) + L"#{951ebe09"),
            std::wstring::npos)
      << std::string(path.begin(), path.end());
  // Without a server the size and list calls must still succeed; the list is merely empty.
  server_.reset();
  EXPECT_EQ(FirstPath(), L"");
}

TEST_F(KitTransportTest, TransfersKeepTheirBytesOneMessageEach) {
  ASSERT_EQ(Open(), ERROR_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(SetTimeout(kIn, kLongTimeoutMs));
  ASSERT_NO_FATAL_FAILURE(SetTimeout(kOut, kLongTimeoutMs));
  const Bytes frame(272, 0xA5);
  EXPECT_EQ(Write(frame), ERROR_SUCCESS);
  ASSERT_TRUE(device_.WaitForOutTransfers(1, harness::kGenerousWait));
  EXPECT_EQ(device_.OutTransfers(), std::vector<Bytes>{frame});

  Bytes large(300);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i);
  // The emulator's server reads ahead of the host: the failure is set up
  // before the bytes, or it could be read after them.
  device_.InjectReadErrors(ERROR_GEN_FAILURE, 1);
  device_.SendRaw({0x11, 0x22});
  device_.SendRaw(large);
  // The injected failure uses up one read but no data: the two bytes arrive with the next.
  EXPECT_EQ(ReadIn().code, static_cast<DWORD>(ERROR_GEN_FAILURE));
  Read first = ReadIn();
  EXPECT_EQ(first.code, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(first.transferred, 2u);
  // The message of 300 bytes fills the 272-byte buffer and its last 28 are dropped, so the read
  // after it has nothing to take and times out.
  Read second = ReadIn();
  EXPECT_EQ(second.transferred, 272u);
  EXPECT_EQ(second.buffer, Bytes(large.begin(), large.begin() + 272));
  ASSERT_NO_FATAL_FAILURE(SetTimeout(kIn, kShortTimeoutMs));
  EXPECT_EQ(ReadIn().code, static_cast<DWORD>(ERROR_SEM_TIMEOUT))
      << "what did not fit the buffer is not a transfer of its own";
}

TEST_F(KitTransportTest, RefusedWriteTimesOutAndIsNeverTaken) {
  ASSERT_EQ(Open(), ERROR_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(SetTimeout(kOut, kShortTimeoutMs));
  device_.RefuseWrites(true);
  // The timed-out 0x41 must not be delivered late: once writes are accepted again, 0x42 alone is
  // recorded.
  EXPECT_EQ(Write({0x41}), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
  device_.RefuseWrites(false);
  EXPECT_EQ(Write({0x42}), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_TRUE(device_.WaitForOutTransfers(1, harness::kGenerousWait));
  EXPECT_EQ(device_.OutTransfers(), std::vector<Bytes>{{0x42}});
}

TEST_F(KitTransportTest, AbortEndsTheReadInProgressAndNoLaterOne) {
  ASSERT_EQ(Open(), ERROR_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(SetTimeout(kIn, kLongTimeoutMs));
  kit_.abort(usb_, kIn);  // nothing in progress: no effect
  device_.SendRaw({0x21});
  EXPECT_EQ(ReadIn().code, static_cast<DWORD>(ERROR_SUCCESS));

  auto pending = std::async(std::launch::async, [this] { return ReadIn(); });
  // Nothing shows when the other thread's read has begun, and an abort that comes too early does
  // nothing, so the abort is repeated about every 20 ms until the read returns.
  EXPECT_TRUE(harness::WaitUntil([&] {
    kit_.abort(usb_, kIn);
    return pending.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
  }));
  EXPECT_EQ(pending.get().code, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  // A further read must succeed, which shows that the repeated aborts left nothing behind.
  device_.SendRaw({0x22});
  EXPECT_EQ(ReadIn().buffer[0], 0x22);
}

TEST_F(KitTransportTest, DeviceGoneEndsTransfersAtOnceAndForGood) {
  ASSERT_EQ(Open(), ERROR_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(SetTimeout(kIn, kLongTimeoutMs));
  auto pending = std::async(std::launch::async, [this] { return ReadIn(); });
  // The reset may come before or after the read starts; either way the result must be the
  // disconnect code, not a timeout.
  server_.reset();
  EXPECT_EQ(harness::ReturnsWithin("the read in progress", harness::kGenerousWait,
                                   [&] { return pending.get().code; }),
            static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(ReadIn().code, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(Write({0x31}), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
}

TEST_F(KitTransportTest, SecondHostIsRefusedAsBusy) {
  ASSERT_EQ(Open(), ERROR_SUCCESS);
  HANDLE second = CreateFileW(FirstPath().c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
  // Opening the file a second time succeeds; it is WinUsb_Initialize that turns the second host
  // away.
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  WINUSB_INTERFACE_HANDLE refused = nullptr;
  EXPECT_FALSE(kit_.initialize(second, &refused));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(second);
}

}  // namespace
