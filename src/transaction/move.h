#pragma once
// Moving one content file and creating the directories its destination needs.

#include "platform/native.h"

namespace tolvarine {

/// Creates `directory` and every missing directory above it, outermost first; directories that
/// exist already are fine. False when one cannot be created, and for the empty path.
bool createDirectories(const Path& directory);

/// Creates every missing parent directory of `to`, outermost first, then moves `from` to `to`
/// (replacing it; across volumes copy and delete). True when the file now lies at `to`; a
/// destination without a parent component fails.
bool moveWithParents(const Path& from, const Path& to);

}  // namespace tolvarine
