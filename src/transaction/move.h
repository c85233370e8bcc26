#pragma once
// Moving one content file and creating the directories its destination needs.

#include "platform/native.h"

namespace tolvarine {

/// Creates every missing parent directory of `to`, outermost first, then moves `from` to `to`
/// (replacing it; across volumes copy and delete). True when the file now lies at `to`; a
/// destination without a parent component fails.
bool moveWithParents(const Path& from, const Path& to);

}  // namespace tolvarine
