/*
 * Provides the process's single umockdev testbed, with a /dev of its own. RunUnderUmockdev
 * restarts the executable with umockdev's preload library in place; a UsbTestbed constructed
 * afterwards registers itself in `instance`, where Instance() finds it until its destruction.
 */
#include "harness/usb/testbed.h"

#include <link.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace harness::usb {
namespace {

constexpr char kPreload[] = "libumockdev-preload.so.0";

UsbTestbed* instance = nullptr;

bool Contains(const char* text, const char* part) {
  return text != nullptr && std::strstr(text, part) != nullptr;
}

// The sanitizer run-time the executable was linked with, if any.
std::string SanitizerRuntime() {
  std::string found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* result) {
        if (Contains(info->dlpi_name, "libasan.so") || Contains(info->dlpi_name, "libtsan.so")) {
          *static_cast<std::string*>(result) = info->dlpi_name;
          // A non-zero result ends the walk over the loaded objects.
          return 1;
        }
        return 0;
      },
      &found);
  return found;
}

}  // namespace

void RunUnderUmockdev(char** argv) {
  const char* preloaded = std::getenv("LD_PRELOAD");
  // Holds in the restarted process, which keeps it from restarting again and again.
  if (Contains(preloaded, "libumockdev-preload")) return;
  // The sanitizer run-time goes first because AddressSanitizer insists on being loaded ahead of
  // other libraries. Earlier preloads go last, as in
  // "libasan.so:libumockdev-preload.so.0:other.so".
  std::string preload = SanitizerRuntime();
  if (!preload.empty()) preload += ':';
  preload += kPreload;
  if (preloaded != nullptr && *preloaded != '\0') preload = preload + ':' + preloaded;
  setenv("LD_PRELOAD", preload.c_str(), 1);
  execv("/proc/self/exe", argv);
  // execv returns only when it fails.
  throw std::runtime_error(std::string("cannot run under ") + kPreload + ": " +
                           std::strerror(errno));
}

UsbTestbed::UsbTestbed() : testbed_(umockdev_testbed_new()) {
  if (instance != nullptr) throw std::logic_error("one umockdev testbed per process");
  // An empty /dev/bus/usb of the testbed's own: libusb must never fall
  // through to the machine's.
  std::filesystem::create_directories(DevDirectory() + "/bus/usb");
  // Registered last, so a failure to create the directory leaves `instance` null.
  instance = this;
}

UsbTestbed::~UsbTestbed() {
  instance = nullptr;
  g_object_unref(testbed_);
}

UsbTestbed& UsbTestbed::Instance() {
  if (instance == nullptr) throw std::logic_error("no umockdev testbed in this process");
  return *instance;
}

std::string UsbTestbed::DevDirectory() const {
  // The caller owns the returned string, hence the copy before g_free.
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  std::string dev = std::string(root) + "/dev";
  g_free(root);
  return dev;
}

}  // namespace harness::usb
