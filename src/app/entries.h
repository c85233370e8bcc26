#pragma once
// The program entries over a System of the caller's: the platform's helperEntry and statusEntry
// are these over the real one, and a test runs them over its double.

#include "platform/native.h"
#include "platform/system.h"

namespace tolvarine {

/// helperEntry, every operation going through `system`.
int helperEntryOver(System& system, int count, const NativeChar* const* words);

/// statusEntry, every operation going through `system`.
int statusEntryOver(System& system, int count, const NativeChar* const* words);

}  // namespace tolvarine
