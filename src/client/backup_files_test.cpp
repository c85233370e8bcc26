/*
 * Runs the listing on real temporary directories, once on a mixed tree and once on backup paths
 * that must be refused.
 */
#include "client/backup_files.h"

#include <gtest/gtest.h>

#include "support/files.h"

namespace tolvarine::client {
namespace {

using testing::TempDir;

TEST(BackupFiles, EveryFileUnderTheBackupDirectory) {
    TempDir root;
    // No backup directory yet: an empty list, not a missing one.
    EXPECT_EQ(listBackupFiles(Installation(root.path(), realSystem())),
              std::vector<std::string>{});
    testing::writeBytes(root / ".tolvarine-previous/tx/things.pak", "b");
    testing::writeBytes(root / ".tolvarine-previous/tx/core.pak", "a");
    testing::writeBytes(root / ".tolvarine-previous/stray", "c");
    // Directories alone add nothing to the list, however deep they go.
    testing::makeDirectories(root / ".tolvarine-previous/empty/deeper");
    testing::writeBytes(root / "outside/x", "x");
    // The system may refuse to create links; the expected list then simply lacks the entry, which
    // otherwise goes at index 2 to keep the order sorted.
    const bool linked =
        testing::makeSymlink(root / "outside", root / ".tolvarine-previous/tx/link", true);
    std::vector<std::string> expected{"stray", "tx/core.pak", "tx/things.pak"};
    // A link is something a rollback must not meet: listed, never followed.
    if (linked) expected.insert(expected.begin() + 2, "tx/link");
    EXPECT_EQ(listBackupFiles(Installation(root.path(), realSystem())), expected);
}

TEST(BackupFiles, ABackupDirectoryThatIsNoPlainDirectoryCannotBeListed) {
    TempDir root;
    testing::writeBytes(root / ".tolvarine-previous", "a file");
    EXPECT_EQ(listBackupFiles(Installation(root.path(), realSystem())), std::nullopt);
    TempDir other;
    testing::makeDirectories(other / "elsewhere");
    // The link leads to a proper directory, so only its being a link can cause the refusal.
    if (!testing::makeSymlink(other / "elsewhere", other / ".tolvarine-previous", true))
        GTEST_SKIP() << "the system refuses directory links";
    EXPECT_EQ(listBackupFiles(Installation(other.path(), realSystem())), std::nullopt);
}

}  // namespace
}  // namespace tolvarine::client
