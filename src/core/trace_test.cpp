#include "core/trace.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "support/forwarding_system.h"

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

// Lines of 1 to 199 bytes (CR LF included) that fill `size` bytes exactly, the last "last".
std::string logOf(std::uint64_t size) {
    std::string bytes;
    for (std::uint64_t n = 0; bytes.size() + 200 + 6 < size; ++n)
        bytes += std::string(n % 197, static_cast<char>('a' + n % 26)) + "\r\n";
    bytes += std::string(size - bytes.size() - 8, 'y') + "\r\nlast\r\n";
    return bytes;
}

// The newest lines of `log` whose total fits in `bound`, found line by line from the end.
std::string newestWholeLines(const std::string& log, std::size_t bound) {
    std::size_t start = log.size();  // the first byte kept
    while (start > 0) {
        const std::size_t before = start >= 2 ? log.rfind('\n', start - 2) : std::string::npos;
        const std::size_t lineStart = before == std::string::npos ? 0 : before + 1;
        if (log.size() - lineStart > bound) break;
        start = lineStart;
    }
    return log.substr(start);
}

// Rotation renames a full log over the older file, whose lines go, and an older file above the
// bound keeps its newest whole lines up to it; below the bound it changes nothing, and a rename
// the system refuses keeps the log whole where it was.
TEST(RotateTrace, AFullLogBecomesTheOlderFileWithinTheBound) {
    const std::uint64_t bound = TraceRotationBytes;
    const struct {
        const char* name;
        std::string log;
        std::string older;
        bool olderIsDirectory;
        bool rotated;
    } cases[] = {
        {"at_the_bound", logOf(bound), "oldest\r\n", false, true},
        {"above_the_bound", logOf(bound + 100), "oldest\r\n", false, true},
        {"eight_times_the_bound", logOf(8 * bound + 7), "oldest\r\n", false, true},
        {"one_line_above_the_bound", std::string(bound + 10, 'z') + "\r\n", "oldest\r\n", false,
         true},
        {"below_the_bound", logOf(bound - 1), "oldest\r\n", false, false},
        {"older_left_above_the_bound", "recent\r\n", logOf(3 * bound + 1), false, false},
        {"rename_refused", logOf(bound), "", true, false},
    };
    for (const auto& c : cases) {
        TempDir root;
        const Installation installation(root.path(), realSystem());
        testing::writeBytes(installation.tracePath(), c.log);
        if (c.olderIsDirectory) testing::writeBytes(root / ".tolvarine-helper-trace.log.1/x", "");
        else testing::writeBytes(installation.olderTracePath(), c.older);
        rotateTraceIfFull(installation);
        appendTrace(installation, "next");
        const std::string& before = c.rotated ? c.log : c.older;
        if (!c.olderIsDirectory) {
            const std::string older = testing::readBytes(installation.olderTracePath());
            EXPECT_EQ(older, newestWholeLines(before, bound)) << c.name;
            EXPECT_LE(older.size(), bound) << c.name;
            EXPECT_FALSE(testing::exists(root / ".tolvarine-helper-trace.log.1.tmp")) << c.name;
        }
        EXPECT_EQ(testing::readBytes(installation.tracePath()),
                  c.rotated ? std::string("next\r\n") : c.log + "next\r\n")
            << c.name;
    }
}

// The cut falls between lines: kept whole from their first byte to their CR LF, the newest last.
TEST(RotateTrace, TheKeptLinesAreTheNewestAndWhole) {
    TempDir root;
    const Installation installation(root.path(), realSystem());
    const std::string log = logOf(5 * TraceRotationBytes);
    testing::writeBytes(installation.tracePath(), log);
    rotateTraceIfFull(installation);
    const std::string older = testing::readBytes(installation.olderTracePath());
    ASSERT_GT(older.size(), TraceRotationBytes - 200);
    EXPECT_TRUE(older.ends_with("\r\nlast\r\n"));
    EXPECT_TRUE(log.ends_with(older));
    EXPECT_EQ(log[log.size() - older.size() - 1], '\n');
}

// A trim that cannot be put in place leaves the older file as it was, and its temporary file gone.
class RenameRefused : public testing::ForwardingSystem {
public:
    Result<void> replaceFile(const Path& from, const Path& to) override {
        if (from.ends_with(testing::native(".tmp"))) return testing::failWith();
        return ForwardingSystem::replaceFile(from, to);
    }
};

TEST(RotateTrace, ATrimThatCannotBeRenamedChangesNothing) {
    TempDir root;
    RenameRefused system;
    const Installation installation(root.path(), system);
    const std::string log = logOf(TraceRotationBytes + 50);
    testing::writeBytes(installation.tracePath(), log);
    rotateTraceIfFull(installation);
    EXPECT_EQ(testing::readBytes(installation.olderTracePath()), log);
    EXPECT_FALSE(testing::exists(installation.tracePath()));
    EXPECT_FALSE(testing::exists(root / ".tolvarine-helper-trace.log.1.tmp"));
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
