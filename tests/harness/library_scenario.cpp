/*
 * Ends a scenario whose library is still loaded: release() has to come before Unload(), which
 * clears the function pointer it is called through.
 */
#include "harness/library_scenario.h"

#include <chrono>

#include "harness/wait.h"

namespace harness {

LibraryScenario::~LibraryScenario() {
  if (library_.loaded()) {
    const Api& api = library_.api();
    ReturnsWithin("release() at the end of the test", std::chrono::seconds(30),
                  [&] { return api.release(); });
    library_.Unload();
  }
}

const Api& LibraryScenario::LoadLibrary() {
  library_.Load();
  return library_.api();
}

}  // namespace harness
