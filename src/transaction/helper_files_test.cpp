#include "transaction/helper_files.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/path_text.h"
#include "support/files.h"
#include "support/release_fixture.h"
#include "support/share_system.h"

namespace tolvarine {
namespace {

using testing::TempDir;

TEST(HelperFilesTest, TellsTheHelpersOwnFilesFromContent) {
    TempDir root;
    testing::writeBytes(root / ".tolvarine-previous/tx/core.pak", "backup");
    testing::writeBytes(root / ".tolvarine-update.journal", "journal");
    testing::writeBytes(root / "staging/42/core.pak", "staged");
    const struct {
        const char* relative;
        bool own;
    } cases[] = {
        {".tolvarine-previous/tx/core.pak", true},
        {".tolvarine-previous/other/missing.pak", true},
        {".tolvarine-previous", true},
        {"./.tolvarine-previous/tx/core.pak", true},
        {"staging/../.tolvarine-previous/tx/core.pak", true},
        {".tolvarine-update.journal", true},
        {".tolvarine-update.journal.tmp", true},
        {".tolvarine-helper-trace.log", true},
        // Staged, the older trace lines would be moved into an item's place by the next rotation.
        {".tolvarine-helper-trace.log.1", true},
        // Moved into an item's place, the lock would be taken on a file no other helper opens.
        {".tolvarine-helper.lock", true},
        // Staged, the record would be rewritten by the command that installs it.
        {".tolvarine-helper-result", true},
        {".tolvarine-helper-result.tmp", true},
        // Staged, a release would choose the keys that check it, or lower the sequence floor.
        {".tolvarine-trust", true},
        {".tolvarine-trust.tmp", true},
        {".tolvarine-trust.pending", true},
        {".tolvarine-trust.pending.tmp", true},
        {"release.sequence", true},
        {"release.sequence.tmp", true},
        {"staging/42/core.pak", false},
        {"core.pak", false},
        {".tolvarine-previous-old/core.pak", false},
        {".tolvarine-update.journal.old", false},
        {"core.pak.tolvarine-restore", true},
        {"staging/42/core.pak.tolvarine-restore", true},
        {"core.pak.tolvarine-restore.old", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isHelperFile(Installation(root.path(), realSystem()), root / c.relative), c.own)
            << c.relative;
}

TEST(HelperFilesTest, ALinkIntoTheBackupsIsFollowed) {
    TempDir root;
    testing::writeBytes(root / ".tolvarine-previous/tx/core.pak", "backup");
    if (!testing::makeSymlink(root / ".tolvarine-previous", root / "alias", true))
        GTEST_SKIP() << "the system refuses directory links";
    EXPECT_TRUE(isHelperFile(Installation(root.path(), realSystem()), root / "alias/tx/core.pak"));
}

// On a root written //server/share/..., the helper's files are still told apart from staged
// content: resolving the journal's temporary file (missing) must not fail at the bare server
// (through the seam: no share here).
TEST(HelperFilesShareThroughTheSeam, AStagedFileOnAShareIsContent) {
    if (!isAbsolutePath(pathFromAscii("C:\\x"))) GTEST_SKIP() << "Windows path forms";
    TempDir dir;
    testing::writeBytes(dir / "app/staging/42/core.pak", "staged");
    testing::ShareSystem share(dir.path());
    const Path root = testing::native("//server/share/app");
    EXPECT_FALSE(isHelperFile(Installation(root, share),
                              testing::native("//server/share/app/staging/42/core.pak")));
    EXPECT_TRUE(isHelperFile(Installation(root, share),
                             testing::native("//server/share/app/.tolvarine-update.journal.tmp")));
    EXPECT_FALSE(share.serverAsked);
}

TEST(HelperFilesTest, APlanStagingABackupIsCaught) {
    testing::ReleaseFixture f;
    EXPECT_EQ(stagesHelperFile(f.installation(), f.plan()), nullptr);
    f.plan().items[4].stagedPath = ".tolvarine-previous/" + f.plan().transactionId + "/core.pak";
    EXPECT_EQ(stagesHelperFile(f.installation(), f.plan()), &f.plan().items[4]);
    f.plan().items[2].stagedPath = std::string(JournalFileName);
    EXPECT_EQ(stagesHelperFile(f.installation(), f.plan()), &f.plan().items[2]);
}

}  // namespace
}  // namespace tolvarine
