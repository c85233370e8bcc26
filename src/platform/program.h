#pragma once
// What a program's main function needs of the system. The programs and their entries are the
// app's own (src/app); the platform names the main function and splits the command line.

#include <string_view>

#include "platform/native.h"

/// The name of a program's main function, `int TOLVARINE_MAIN(int count, NativeChar** words)`:
/// on Windows the UTF-16 one (the programs link with -municode), on POSIX the standard one.
#ifdef _WIN32
#define TOLVARINE_MAIN wmain
#else
#define TOLVARINE_MAIN main
#endif

namespace tolvarine {

/// A program's whole run on its command-line words (`count` of them, word 0 the program, native
/// text); its result is the process exit code.
using ProgramEntry = int (*)(int count, const NativeChar* const* words);

/// Runs a windowless program's `entry` on its command line as the system's standard rules split
/// it: on Windows CommandLineToArgvW over the whole UTF-16 command line, whatever the runtime
/// made of it (a line that cannot be split gives no words); on POSIX `words` as they are.
int runWindowless(ProgramEntry entry, int count, NativeChar** words);

/// Keeps a silent program from ever waiting on a system dialog (a drive not ready): on Windows for
/// the calling thread only, so that a process it starts keeps its own error mode; nothing to do
/// on POSIX.
void enterSilentMode();

/// Writes `out` to standard output and `err` to standard error, their bytes unchanged (binary
/// mode on Windows); false when standard output could not be flushed.
bool writeStandardStreams(std::string_view out, std::string_view err);

}  // namespace tolvarine
