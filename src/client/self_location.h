#pragma once
// Where the application's own executable lies, so that an application installed in its root
// finds the root and the helper without being told: the helper restarts it with no arguments.

#include <cstddef>

#include "platform/system.h"

namespace tolvarine::client {

/// This process's executable, the directory that holds it, and the helper's path in that
/// directory ("tolvarine-helper", with ".exe" on Windows).
struct SelfLocation {
    Path executable;
    Path directory;
    Path helper;
};

/// The executable's path as the system records it for this process, the same path that
/// prepare-boot and confirm check. False when the system cannot tell.
bool locateSelf(System& system, SelfLocation& self);

/// tolvarine_locate_self over `system`: the C function is this over the real System.
int locateSelfInto(System& system, char* executable, char* directory, char* helper,
                   std::size_t size);

}  // namespace tolvarine::client
