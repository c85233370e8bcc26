#pragma once
// What a program's entry needs of the system, and the entries that the system's own main
// functions call. The entries are written once, above every layer (src/app); the platform keeps
// only the main functions, which hand over the command-line words as the system split them.

#include <string_view>

#include "platform/native.h"

namespace tolvarine {

/// Keeps a silent program from ever waiting on a system dialog (a drive not ready): on Windows for
/// the calling thread only, so that a process it starts keeps its own error mode; nothing to do
/// on POSIX.
void enterSilentMode();

/// Writes `out` to standard output and `err` to standard error, their bytes unchanged (binary
/// mode on Windows); false when standard output could not be flushed.
bool writeStandardStreams(std::string_view out, std::string_view err);

/// The helper's whole run on the command-line words (`count` of them, word 0 the program, native
/// text); its result is the process exit code. Never throws.
int helperEntry(int count, const NativeChar* const* words);

/// The status tool's whole run, the same way.
int statusEntry(int count, const NativeChar* const* words);

}  // namespace tolvarine
