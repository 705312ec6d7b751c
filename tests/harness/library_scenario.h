// The fixture of an end-to-end scenario: the built library, loaded for real, against emulated
// devices.
#pragma once

#include "harness/library.h"
#include "harness/protocols.h"
#include "harness/scenario.h"

namespace harness {

class LibraryScenario : public Scenario {
 public:
  // Calls release() if the library is loaded, then unloads it, before the devices go.
  ~LibraryScenario() override;

 protected:
  // Loads the library. Arrange the devices and the directory first: loading deletes the log file.
  const Api& LoadLibrary();
  Library& library() { return library_; }

 private:
  Library library_;
};

using ProtocolScenario = WithProtocol<LibraryScenario>;

}  // namespace harness
