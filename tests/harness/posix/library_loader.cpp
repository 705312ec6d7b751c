/*
 * Loads, searches and unloads shared libraries through dlopen and its companions; a failed load
 * throws with dlerror's text.
 */
#include <dlfcn.h>

#include <stdexcept>

#include "harness/library.h"

namespace harness {

void* Library::OpenImage(const std::filesystem::path& path) {
  void* image = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (image == nullptr) {
    throw std::runtime_error(std::string("cannot load ") + path.string() + ": " + dlerror());
  }
  return image;
}

void* Library::FindSymbol(void* image, const char* name) { return dlsym(image, name); }

void Library::CloseImage(void* image) { dlclose(image); }

bool Library::IsMapped(const std::filesystem::path& path) {
  // RTLD_NOLOAD loads nothing but still takes a reference when the library is resident, which
  // dlclose gives back.
  void* image = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (image == nullptr) return false;
  dlclose(image);
  return true;
}

}  // namespace harness
