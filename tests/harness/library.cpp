/*
 * Opens a library image and fills a table of typed function pointers from its exports. The image
 * handle doubles as the loaded state: Load() does nothing while it is set, and Unload() does
 * nothing while it is null, so both can be repeated.
 */
#include "harness/library.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace harness {

std::filesystem::path Library::BuiltLibrary() { return SDQ_LIBRARY_PATH; }

Library::Library(std::filesystem::path path) : path_(std::move(path)) {}

Library::~Library() { Unload(); }

template <typename Function>
void Library::Resolve(Function* slot, const char* name) {
  void* symbol = FindSymbol(image_, name);
  if (symbol == nullptr) {
    throw std::runtime_error(path_.string() + " does not export " + name);
  }
  // A loader hands out data pointers; the bytes are the function's address.
  static_assert(sizeof(Function) == sizeof(symbol));
  std::memcpy(slot, &symbol, sizeof(symbol));
}

void Library::Load() {
  if (loaded()) {
    return;
  }
  image_ = OpenImage(path_);
  // One missing export undoes the whole load: the image is closed and the slots already filled are
  // cleared, so the object is never left half resolved.
  try {
    Resolve(&api_.initial, "initial");
    Resolve(&api_.release, "release");
    Resolve(&api_.start, "start");
    Resolve(&api_.stop, "stop");
    Resolve(&api_.get_vr_mode, "get_vr_mode");
    Resolve(&api_.set_prediction, "set_prediction");
    Resolve(&api_.register_imu_callback, "register_imu_callback");
    Resolve(&api_.register_pose_callback, "register_pose_callback");
    Resolve(&api_.set_tracking_mode, "set_tracking_mode");
    Resolve(&api_.get_tracking_mode, "get_tracking_mode");
    Resolve(&api_.get_sdk_config, "get_sdk_config");
    Resolve(&api_.get_tracking_camera_calibration, "get_tracking_camera_calibration");
  } catch (...) {
    Unload();
    throw;
  }
}

void Library::Unload() {
  if (loaded()) {
    CloseImage(image_);
    image_ = nullptr;
    // api() hands out a reference to this table, so a caller still holding it sees null pointers
    // instead of addresses in a closed image.
    api_ = Api{};
  }
}

const Api& Library::api() const {
  if (!loaded()) {
    throw std::logic_error("the library is not loaded");
  }
  return api_;
}

}  // namespace harness
