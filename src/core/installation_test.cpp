/*
 * Checks the paths an Installation derives from its root against paths joined by hand from the
 * same root. The first test covers the fixed names and the ordered list of the helper's own files;
 * the second covers paths built from a backup's id and a record name, empty ones included.
 */
#include "core/installation.h"

#include <gtest/gtest.h>

#include "platform/path_text.h"
#include "support/files.h"

namespace tolvarine {
namespace {

using testing::native;

// Every path the helper uses under the root comes from here, so the names are checked once.
TEST(Installation, DerivesEveryOwnPathDirectlyUnderTheRoot) {
    const Path root = native("/srv/app");
    const Installation installation(root, realSystem());
    const struct {
        Path path;
        const char* name;
    } cases[] = {
        {installation.journalPath(), ".tolvarine-update.journal"},
        {installation.temporaryJournalPath(), ".tolvarine-update.journal.tmp"},
        {installation.tracePath(), ".tolvarine-helper-trace.log"},
        {installation.olderTracePath(), ".tolvarine-helper-trace.log.1"},
        {installation.lockPath(), ".tolvarine-helper.lock"},
        {installation.sequencePath(), "release.sequence"},
        {installation.resultRecordPath(), ".tolvarine-helper-result"},
        {installation.previousDirectory(), ".tolvarine-previous"},
        {installation.lastUpdatePath(), ".tolvarine-last-update"},
        {installation.trustPath(), ".tolvarine-trust"},
        {installation.pendingTrustPath(), ".tolvarine-trust.pending"},
    };
    // EXPECT_EQ goes on after a mismatch, so the streamed name tells which rows failed.
    for (const auto& c : cases) EXPECT_EQ(c.path, joinPath(root, native(c.name))) << c.name;
    // Vector equality is ordered, so this follows the order of helperFiles, not that of the table:
    // a file's ".tmp" comes right after it, and release.sequence (cases[5]) moves to the end. The
    // directory of backups, cases[7], is not in the list.
    const std::vector<Path> own{cases[0].path, cases[1].path, cases[2].path, cases[3].path,
                                joinPath(root, native(".tolvarine-helper-trace.log.1.tmp")),
                                cases[4].path, cases[6].path,
                                joinPath(root, native(".tolvarine-helper-result.tmp")),
                                cases[8].path,
                                joinPath(root, native(".tolvarine-last-update.tmp")),
                                cases[9].path,
                                joinPath(root, native(".tolvarine-trust.tmp")),
                                cases[10].path,
                                joinPath(root, native(".tolvarine-trust.pending.tmp")),
                                cases[5].path,
                                joinPath(root, native("release.sequence.tmp"))};
    EXPECT_EQ(installation.helperFiles(), own);
    // Addresses are compared: the installation must hand back the very System it was given.
    EXPECT_EQ(&installation.system(), &realSystem());
    EXPECT_EQ(installation.root(), root);
}

TEST(Installation, BackupAndItemPathsAreBuiltElementByElement) {
    const Path root = native("/srv/app");
    const Installation installation(root, realSystem());
    const Path previous = joinPath(root, native(".tolvarine-previous"));
    EXPECT_EQ(installation.backupDirectory("4F9A"), joinPath(previous, native("4F9A")));
    EXPECT_EQ(installation.previousPathFor("4F9A", "media.pak"),
              joinPath(joinPath(previous, native("4F9A")), native("media.pak")));
    Path item;
    // Stops the test on failure, as item is only worth comparing after success.
    ASSERT_TRUE(installation.itemPath("staging/42/core.pak", item));
    EXPECT_EQ(item, joinPath(root, native("staging/42/core.pak")));
    // An element that cannot be one names no path at all, which every file operation refuses.
    EXPECT_EQ(installation.backupDirectory(""), Path{});
    // An empty record name must not yield the backup directory itself, nor an empty id a file
    // directly under ".tolvarine-previous".
    EXPECT_EQ(installation.previousPathFor("4F9A", ""), Path{});
    EXPECT_EQ(installation.previousPathFor("", "core.pak"), Path{});
    // The text form is relative to the root and uses '/' on every system.
    EXPECT_EQ(Installation::backupDirectoryText("4F9A"), ".tolvarine-previous/4F9A");
    EXPECT_EQ(Installation::backupDirectoryText(), ".tolvarine-previous");
}

}  // namespace
}  // namespace tolvarine
