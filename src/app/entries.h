#pragma once
// The entries of the helper and of the status tool, written once for every system: their main
// functions (helper_main.cpp, status_main.cpp) call them over the real System, and a test runs
// them over its double.

#include "platform/native.h"
#include "platform/system.h"

namespace tolvarine {

/// The helper's whole run on the command-line words (`count` of them, word 0 the program, native
/// text); its result is the process exit code. Never throws.
int helperEntry(int count, const NativeChar* const* words);

/// The status tool's whole run, the same way.
int statusEntry(int count, const NativeChar* const* words);

/// helperEntry, every operation going through `system`.
int helperEntryOver(System& system, int count, const NativeChar* const* words);

/// statusEntry, every operation going through `system`.
int statusEntryOver(System& system, int count, const NativeChar* const* words);

}  // namespace tolvarine
