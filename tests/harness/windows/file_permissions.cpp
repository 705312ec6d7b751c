#include "harness/file_permissions.h"

namespace harness {

// Windows decides writes by access-control lists, which the process cannot drop for itself here;
// a test that needs a directory to refuse writes probes whether it does.
FilePermissionsEnforced::FilePermissionsEnforced() = default;

FilePermissionsEnforced::~FilePermissionsEnforced() = default;

}  // namespace harness
