/*
 * Runs the trace functions on real files in a fresh temporary directory and compares the bytes
 * left behind. Failures come from the state of the disk: a missing root, a directory under a log's
 * name, a write-protected file. The rotation cases start from a log of chosen size and append one
 * line after rotating, which shows the file that later lines reach.
 */
#include "core/trace.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"

namespace tolvarine {
namespace {

using testing::TempDir;

TEST(AppendTrace, CreatesThenAppendsWithCrLfLineEnds) {
    TempDir root;
    appendTrace(Installation(root.path(), realSystem()), "first");
    EXPECT_EQ(testing::readBytes(root / ".tolvarine-helper-trace.log"), "first\r\n");
    appendTrace(Installation(root.path(), realSystem()), "two\nlines");
    // An empty message still writes its line end, hence the second CR LF at the end of the
    // expected bytes.
    appendTrace(Installation(root.path(), realSystem()), "");
    EXPECT_EQ(testing::readBytes(root / ".tolvarine-helper-trace.log"),
              "first\r\ntwo\r\nlines\r\n\r\n");
}

TEST(AppendTrace, MissingRootCreatesNothing) {
    TempDir dir;
    const Path missing = dir / "missing";
    appendTrace(Installation(missing, realSystem()), "dropped");
    EXPECT_FALSE(testing::exists(missing));
}

TEST(AppendTrace, ATraceFileThatCannotBeOpenedDropsTheLine) {
    TempDir root;
    // A directory takes the log's name, so there is no file to append to.
    testing::makeDirectories(root / ".tolvarine-helper-trace.log");
    appendTrace(Installation(root.path(), realSystem()), "dropped");
    EXPECT_EQ(testing::readBytes(root / ".tolvarine-helper-trace.log"), "");
    EXPECT_TRUE(testing::exists(root / ".tolvarine-helper-trace.log"));
}

TEST(AppendTrace, ReadOnlyTraceFileDropsTheLine) {
    TempDir root;
    const Path trace = root / ".tolvarine-helper-trace.log";
    testing::writeBytes(trace, "kept\r\n");
    if (!testing::setWriteProtected(trace, true)) GTEST_SKIP() << "no file can be made read-only";
    appendTrace(Installation(root.path(), realSystem()), "dropped");
    const std::string content = testing::readBytes(trace);
    EXPECT_TRUE(testing::setWriteProtected(trace, false));
    EXPECT_EQ(content, "kept\r\n");
}

// A log of `size` bytes, its last line "last".
std::string logOf(std::uint64_t size) {
    // The ending takes 6 bytes, so `size` must be at least 6; a smaller one would wrap around in
    // the unsigned subtraction.
    std::string bytes(size - 6, 'x');
    return bytes + "last\r\n";
}

// Rotation renames a full log over the older file, whose lines go; below the bound it changes
// nothing, and a rename the system refuses keeps the log whole where it was.
TEST(RotateTrace, AFullLogBecomesTheOlderFile) {
    const struct {
        const char* name;
        std::uint64_t size;
        bool olderIsDirectory;
        bool rotated;
    } cases[] = {
        {"at_the_bound", TraceRotationBytes, false, true},
        {"above_the_bound", TraceRotationBytes + 100, false, true},
        {"below_the_bound", TraceRotationBytes - 1, false, false},
        {"rename_refused", TraceRotationBytes, true, false},
    };
    for (const auto& c : cases) {
        TempDir root;
        const Installation installation(root.path(), realSystem());
        const std::string log = logOf(c.size);
        testing::writeBytes(installation.tracePath(), log);
        // A directory that is not empty stands under the older file's name, and a file cannot be
        // renamed over it.
        if (c.olderIsDirectory) testing::writeBytes(root / ".tolvarine-helper-trace.log.1/x", "");
        else testing::writeBytes(installation.olderTracePath(), "oldest\r\n");
        // Rotation comes first, as for a lock holder about to append.
        rotateTraceIfFull(installation);
        appendTrace(installation, "next");
        if (c.rotated) {
            EXPECT_EQ(testing::readBytes(installation.olderTracePath()), log) << c.name;
            EXPECT_EQ(testing::readBytes(installation.tracePath()), "next\r\n") << c.name;
        } else {
            // Appending does not rotate: from one byte below the bound, the 6 bytes of this line
            // take the log 5 bytes past it, and it stays in place.
            EXPECT_EQ(testing::readBytes(installation.tracePath()), log + "next\r\n") << c.name;
        }
    }
}

TEST(RotateTrace, NoLogNoOlderFile) {
    TempDir root;
    const Installation installation(root.path(), realSystem());
    // The query finds no log, so no rename is tried and neither name appears.
    rotateTraceIfFull(installation);
    EXPECT_FALSE(testing::exists(installation.olderTracePath()));
    EXPECT_FALSE(testing::exists(installation.tracePath()));
}

}  // namespace
}  // namespace tolvarine
