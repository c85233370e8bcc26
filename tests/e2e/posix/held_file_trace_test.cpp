// A real process that holds a file of the transaction, its executable named to forge trace lines:
// Linux lets a file name hold a line feed, and /proc gives the name as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/path_text.h"
#include "support/files.h"
#include "support/release_fixture.h"

namespace tolvarine {
namespace {

using testing::native;
namespace fs = std::filesystem;

TEST(HeldFileTrace, AHolderWhoseImageHoldsALineFeedIsTracedOnOneLine) {
    testing::ReleaseFixture f;
    f.installNewRelease();
    f.writeJournal(phase::RollingBack);
    // A directory where the copy back goes fails it, and the holder's line follows its item's.
    testing::makeDirectories(joinPath(restoreCopyPathFor(f.installedPath(1)), native("in-the-way")));
    const testing::TempDir bin;
    const Path forger = bin / "scan\nconfirm: OK, sequence committed";
    fs::copy_file(fs::path(testing::siblingExecutable("tolvarine-file-holder")), fs::path(forger));
    fs::permissions(fs::path(forger), fs::perms::owner_all);
    const auto holder = testing::startHolder(f.backupPath(1), 30000, forger);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(testing::runHelper({native("recover"), native("--root"), f.root()}), 6);
    const std::string held = "file held by pid=" + std::to_string(holder->pid()) +
                             " image=" + fs::canonical(fs::path(bin.path())).string() +
                             "/scan\\x0aconfirm: OK, sequence committed";
    const auto lines = f.traceLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), held), lines.end()) << f.trace();
    for (const std::string& line : lines) EXPECT_NE(line, "confirm: OK, sequence committed");
}

}  // namespace
}  // namespace tolvarine
