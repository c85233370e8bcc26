#pragma once
// Runs the publisher's tool in-process on a release folder made for the test.

#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"
#include "publish/publish_entry.h"
#include "support/files.h"

namespace tolvarine::testing {

/// What one run of the tool answered.
struct PublishRun {
    int code = -1;
    std::string out, err;
};

/// The tool on `words` (after word 0), every operation through `system`.
inline PublishRun publish(const std::vector<NativeString>& words, System& system = realSystem()) {
    PublishRun run;
    run.code = publish::publishCommand(words, run.out, run.err, system);
    return run;
}

/// Writes the three content files of a release into `dir` / `folder`, their bytes naming the
/// folder, so that no two are alike; answers the folder's path.
inline Path writeContentFiles(const TempDir& dir, std::string_view folder) {
    for (std::string_view name : {"core.pak", "things.pak", "media.pak"})
        writeBytes(dir / (std::string(folder) + "/" + std::string(name)),
                   std::string(folder) + ": " + std::string(name) + "\n");
    return dir / folder;
}

}  // namespace tolvarine::testing
