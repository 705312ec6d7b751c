/*
 * Takes from the calling thread, for an object's lifetime, the effective capabilities that
 * override file permission checks. The constructor clears them and remembers the former set; the
 * destructor gives back just those that were held before.
 */
#include "harness/file_permissions.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace harness {
namespace {

constexpr uint32_t kOverrides =
    (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

// The system calls directly: the C library has no wrapper and libcap is not needed for this.
struct Capabilities {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};

  bool Read() { return syscall(SYS_capget, &header, data) == 0; }
  void Write() { syscall(SYS_capset, &header, data); }
};

}  // namespace

FilePermissionsEnforced::FilePermissionsEnforced() {
  Capabilities capabilities;
  if (!capabilities.Read()) {
    return;
  }
  savedEffective_ = capabilities.data[0].effective;
  // Only the effective set changes: the bits stay in the permitted set, which is what lets the
  // destructor raise them again.
  capabilities.data[0].effective &= ~kOverrides;
  capabilities.Write();
}

FilePermissionsEnforced::~FilePermissionsEnforced() {
  Capabilities capabilities;
  if (capabilities.Read()) {
    capabilities.data[0].effective |= savedEffective_ & kOverrides;
    capabilities.Write();
  }
}

}  // namespace harness
