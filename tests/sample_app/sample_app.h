#pragma once
// The sample application: plays the desktop application in end-to-end tests.

#include <vector>

#include "platform/native.h"

namespace tolvarine::sample {

/// Runs one mode given by word 1 of the argument vector (word 0 is the program):
///  - no mode (as the restart executable is started): writes "sample-app-started.txt" in the
///    working directory holding the working directory's path as UTF-8 and LF; then, when the
///    working directory holds "sample-app-mode.txt" (line 1 "confirm" or "no-confirm", line 2 the
///    helper's full path as UTF-8, line 3 the sequence), plays a new release's first start with
///    its own process id and the working directory as root: "prepare-boot", and for "confirm"
///    then "confirm" with that sequence; it writes "sample-app-result.txt" holding the exit
///    codes, "<prepare> <confirm>" or "<prepare>", and LF; exits 0 (2 for a bad mode file);
///  - "sleep MS": sleeps MS milliseconds; exits 0;
///  - "hold FILE MS MARKER": holds FILE open as testing::holdFile does (on Windows sharing
///    reading and writing, not deletion), writes MARKER once it is open, and lets go after MS
///    milliseconds; exits 0 (2 when FILE cannot be opened).
/// An unknown mode or a bad argument exits 2.
int sampleAppMain(const std::vector<NativeString>& words);

}  // namespace tolvarine::sample
