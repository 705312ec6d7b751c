/*
 * Keeps one process-wide registry of the plugged-in devices and answers the bridge's calls from
 * it. Constructing a PresentDevice makes its file and lists it; fetching the list puts each file
 * in the state that its device's answer to being opened demands; Initialize then finds the device
 * by the identity of the opened file. The device pointer it returns is what the pipe operations
 * receive back. The registry's mutex covers listing, initialising, plugging and faults, but not
 * the pipe operations, so a read that waits does not hold up the rest.
 */
#include "bridge/present_device.h"

// windows.h comes before the SDK headers that build on it.
// clang-format off
#include <windows.h>
#include <cfgmgr32.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "bridge/emulator_bridge.h"
#include "common/device_node.h"

namespace windows_emulator {

// The device is borrowed and must outlive its node; the node itself belongs to the PresentDevice,
// and the registry holds a plain pointer to it.
struct DeviceNode {
  emulator::Device* device;
  std::filesystem::path file;
  std::wstring path;
  HANDLE holder = INVALID_HANDLE_VALUE;  // held without sharing, to refuse an opening
};

namespace {

// The mutex guards the other members and the state of every listed node, its holder included.
struct Registry {
  std::mutex mutex;
  std::vector<DeviceNode*> nodes;  // sorted by path
  uint32_t sizeFault = CR_SUCCESS;
  uint32_t listFault = CR_SUCCESS;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Each path terminated, then the empty string that ends the list.
std::wstring ListText(const Registry& registry, const uint8_t* guid) {
  // Two paths of 5 and 7 characters give 6 + 8 + 1 = 15; with no device, or for another class, the
  // text is the single terminator.
  std::wstring text;
  if (windows_node::IsInterfaceClass(guid)) {
    for (const DeviceNode* node : registry.nodes) {
      text += node->path;
      text += L'\0';
    }
  }
  text += L'\0';
  return text;
}

void CreateNodeFile(const std::filesystem::path& file) {
  if (!windows_node::CreateNodeFile(file)) {
    std::fprintf(stderr, "cannot make the device file %ls: error %lu\n", file.c_str(),
                 GetLastError());
    std::abort();
  }
}

// The library opens the device with the system's own CreateFileW, so the
// device's answer to being opened is given as the state of its node that
// makes CreateFileW fail with that error. Discovery comes just before the
// opening, so this is when the node takes that state.
void PrepareForOpening(DeviceNode& node) {
  // The holder shares nothing, so while it is open the file can be neither deleted nor opened for
  // writing, and the cases below would fail.
  if (node.holder != INVALID_HANDLE_VALUE) {
    CloseHandle(node.holder);
    node.holder = INVALID_HANDLE_VALUE;
  }
  // Clears the directory that an earlier access-denied answer left, which would make
  // CreateNodeFile fail and abort. On an ordinary file this call fails and changes nothing.
  RemoveDirectoryW(node.file.c_str());
  const uint32_t answer = node.device->Open();
  switch (answer) {
    case ERROR_SUCCESS:
      CreateNodeFile(node.file);
      return;
    case ERROR_FILE_NOT_FOUND:
      DeleteFileW(node.file.c_str());
      return;
    case ERROR_ACCESS_DENIED:
      // Without backup semantics CreateFileW refuses to open a directory.
      DeleteFileW(node.file.c_str());
      CreateDirectoryW(node.file.c_str(), nullptr);
      return;
    case ERROR_SHARING_VIOLATION:
      CreateNodeFile(node.file);
      // A share mode of 0 makes the library's opening fail with a sharing violation for as long as
      // this handle stays open, which is until the next list fetch or the unplugging.
      node.holder = CreateFileW(node.file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      return;
    default:
      std::fprintf(stderr, "the Windows doubles cannot make CreateFileW fail with error %u\n",
                   answer);
      std::abort();
  }
}

// The pointer must be one that Initialize returned: it went out as an emulator::Device*, so
// casting back to that type is exact.
emulator::Device& DeviceOf(void* device) { return *static_cast<emulator::Device*>(device); }

// ---- The bridge's operations ---------------------------------------------------

uint32_t InterfaceListSize(const uint8_t* guid, uint32_t* size) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // A fault stays in force until it is set to 0, and leaves *size unwritten. It is separate from
  // the list's fault, so a size query can succeed and the fetch after it fail.
  if (registry.sizeFault != CR_SUCCESS) {
    return registry.sizeFault;
  }
  *size = static_cast<uint32_t>(ListText(registry, guid).size());
  return CR_SUCCESS;
}

uint32_t InterfaceList(const uint8_t* guid, wchar_t* buffer, uint32_t capacity) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (registry.listFault != CR_SUCCESS) {
    return registry.listFault;
  }
  const std::wstring text = ListText(registry, guid);
  // Checked before any node is prepared, so a buffer that is too small does not use up a device's
  // answer to being opened.
  if (text.size() > capacity) {
    return CR_BUFFER_SMALL;
  }
  // A query for another class gets an empty list and must leave the devices' files as they are.
  if (windows_node::IsInterfaceClass(guid)) {
    for (DeviceNode* node : registry.nodes) {
      PrepareForOpening(*node);
    }
  }
  std::copy(text.begin(), text.end(), buffer);
  return CR_SUCCESS;
}

void* Initialize(void* file, uint32_t* error) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const auto opened = windows_node::IdentityOf(static_cast<HANDLE>(file));
  for (DeviceNode* node : registry.nodes) {
    // The test of `opened` matters: two empty optionals compare equal, so a handle without an
    // identity would otherwise match a node whose file is missing.
    if (opened && windows_node::IdentityOf(node->file) == opened) {
      *error = node->device->Initialize();
      return *error == ERROR_SUCCESS ? node->device : nullptr;
    }
  }
  // A file that is no device of ours: WinUSB cannot drive it.
  *error = ERROR_INVALID_FUNCTION;
  return nullptr;
}

int32_t SetPipePolicy(void* device, uint8_t pipe, uint32_t policy, const uint8_t* value,
                      uint32_t length) {
  // The value is copied, so the caller's buffer needs to last no longer than this call.
  return DeviceOf(device).SetPipePolicy(pipe, policy, std::vector<uint8_t>(value, value + length))
             ? 1
             : 0;
}

int32_t Write(void* device, const uint8_t* data, uint32_t length) {
  return DeviceOf(device).Write(data, length) ? 1 : 0;
}

SdqReadResult Read(void* device, uint32_t timeoutMs, uint32_t* status, uint8_t* buffer,
                   uint32_t capacity, uint32_t* length) {
  std::optional<uint32_t> timeout;
  // The sentinel becomes an empty optional, meaning no limit; 0 stays a limit of zero
  // milliseconds.
  if (timeoutMs != kSdqNoTimeout) {
    timeout = timeoutMs;
  }
  emulator::InTransfer transfer;
  switch (DeviceOf(device).Read(&transfer, timeout)) {
    case emulator::Device::ReadResult::Transfer: {
      // A transfer longer than the buffer is cut: of 64 bytes read with a capacity of 16, 16 are
      // copied and the other 48 are dropped with the local transfer.
      const size_t count = std::min<size_t>(capacity, transfer.bytes.size());
      std::copy_n(transfer.bytes.begin(), count, buffer);
      *status = transfer.status;
      *length = static_cast<uint32_t>(count);
      return kSdqTransfer;
    }
    case emulator::Device::ReadResult::Timeout:
      return kSdqTimeout;
    case emulator::Device::ReadResult::Disconnected:
      return kSdqDisconnected;
  }
  return kSdqTimeout;
}

void WakeReaders(void* device) { DeviceOf(device).WakeReaders(); }

}  // namespace

PresentDevice::PresentDevice(emulator::Device& device, const std::filesystem::path& directory,
                             const std::string& name) {
  const std::filesystem::path file = windows_node::NodeFile(directory, name);
  node_ = new DeviceNode{&device, file, windows_node::InterfacePath(file)};
  CreateNodeFile(file);
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Inserting at the upper bound keeps the nodes sorted, whatever order the devices are plugged
  // in.
  const auto after =
      std::upper_bound(registry.nodes.begin(), registry.nodes.end(), node_,
                       [](const DeviceNode* a, const DeviceNode* b) { return a->path < b->path; });
  registry.nodes.insert(after, node_);
}

PresentDevice::~PresentDevice() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.nodes.erase(std::find(registry.nodes.begin(), registry.nodes.end(), node_));
  // Closed before the removal, which the unshared handle would block. The node may be a file or a
  // directory, so both removals are tried and the one that does not apply fails harmlessly.
  if (node_->holder != INVALID_HANDLE_VALUE) {
    CloseHandle(node_->holder);
  }
  RemoveDirectoryW(node_->file.c_str());
  DeleteFileW(node_->file.c_str());
  delete node_;
}

const std::wstring& PresentDevice::path() const { return node_->path; }

void FailInterfaceListSize(uint32_t configret) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.sizeFault = configret;
}

void FailInterfaceList(uint32_t configret) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.listFault = configret;
}

}  // namespace windows_emulator

// C linkage keeps the exported name unmangled, so that it can be looked up by name. The table is
// static and stays valid after the call returns.
extern "C" __declspec(dllexport) const SdqBridge* SdqEmulatorBridge() {
  static const SdqBridge bridge = {
      &windows_emulator::InterfaceListSize,
      &windows_emulator::InterfaceList,
      &windows_emulator::Initialize,
      &windows_emulator::SetPipePolicy,
      &windows_emulator::Write,
      &windows_emulator::Read,
      &windows_emulator::WakeReaders,
  };
  return &bridge;
}
