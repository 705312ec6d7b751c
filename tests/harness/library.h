// Loads the built library the way a host does and resolves its twelve exports by name.
#pragma once

#include <filesystem>

#include "sensordata_quillmere.h"

namespace harness {

// The twelve exports, typed from the public header.
struct Api {
  decltype(&::initial) initial = nullptr;
  decltype(&::release) release = nullptr;
  decltype(&::start) start = nullptr;
  decltype(&::stop) stop = nullptr;
  decltype(&::get_vr_mode) get_vr_mode = nullptr;
  decltype(&::set_prediction) set_prediction = nullptr;
  decltype(&::register_imu_callback) register_imu_callback = nullptr;
  decltype(&::register_pose_callback) register_pose_callback = nullptr;
  decltype(&::set_tracking_mode) set_tracking_mode = nullptr;
  decltype(&::get_tracking_mode) get_tracking_mode = nullptr;
  decltype(&::get_sdk_config) get_sdk_config = nullptr;
  decltype(&::get_tracking_camera_calibration) get_tracking_camera_calibration = nullptr;
};

class Library {
 public:
  // The library that this test executable was built with.
  static std::filesystem::path BuiltLibrary();
  // Whether the operating system still has that image mapped into this process.
  static bool IsMapped(const std::filesystem::path& path = BuiltLibrary());

  explicit Library(std::filesystem::path path = BuiltLibrary());
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Loads the library (which deletes the old log file beside the executable) and resolves every
  // export. Throws std::runtime_error when the library cannot be loaded or an export is missing.
  void Load();
  // Unloads it again; the host is expected to have called release() first.
  void Unload();
  bool loaded() const { return image_ != nullptr; }
  // Throws std::logic_error before Load().
  const Api& api() const;

 private:
  // The operating system's loader, implemented once per platform.
  static void* OpenImage(const std::filesystem::path& path);  // throws with the loader's reason
  static void* FindSymbol(void* image, const char* name);     // null when missing
  static void CloseImage(void* image);

  template <typename Function>
  void Resolve(Function* slot, const char* name);

  std::filesystem::path path_;
  void* image_ = nullptr;
  Api api_;
};

}  // namespace harness
