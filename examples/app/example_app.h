#pragma once
// The example application: plays a desktop application that updates itself with the client
// library. It is built on the installed interface alone (tolvarine/client.hpp and
// Tolvarine::client), as an application outside this project would be.

#include <filesystem>
#include <vector>

namespace example {

/// Runs one mode given by word 1 of the argument vector (word 0 is the program):
///  - no mode (as the helper restarts it): writes "example-app-started.txt" in the working
///    directory holding the directory's path as UTF-8 and LF. Then, when its executable belongs
///    to an installation (the nearest directory, its own or above, that holds the helper beside
///    an installed "core.pak"), starts as an installed application does, with that directory as
///    root and the helper there: onStartup, and when it answers ConfirmWhenHealthy and the
///    release works (its "release.manifest.json" neither begins with "broken" nor holds the
///    member "health": "broken"), confirm with the journal's next sequence. It writes
///    "example-app-result.txt" under the root holding the helper answers, "<startup> <confirm>"
///    or "<startup>", and LF. Exits 0;
///  - "update HELPER ROOT RELEASE RESTART": the update an application runs once it has
///    downloaded a release: RELEASE is the release's trusted description (lines "previous=N",
///    "next=N" and five lines "name|stagedPath|sha256|size"); writes the plan ROOT/update.plan,
///    verifies it and starts apply with RESTART as the restart executable. It writes
///    "example-app-update.txt" under ROOT holding "<write> <verify> <start> <transaction id>" and
///    LF, and exits 0 when all three answered 0, else 2, without waiting for the helper;
///  - "sleep MS": sleeps MS milliseconds; exits 0.
/// An unknown mode or a bad argument exits 2.
int exampleMain(const std::vector<std::filesystem::path>& words);

}  // namespace example
