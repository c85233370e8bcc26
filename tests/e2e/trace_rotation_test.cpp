// The trace log's bound, run as the real executable: a command that holds the installation lock
// rotates a full log before its first line; one that takes no lock leaves it as it is.
#include <gtest/gtest.h>

#include <string>

#include "client/status.h"
#include "core/trace.h"
#include "support/files.h"
#include "support/release_fixture.h"

namespace tolvarine {
namespace {

using testing::native;
using testing::ReleaseFixture;

int runApply(const ReleaseFixture& f) {
    return testing::runHelper({native("apply"), native("--root"), f.root(), native("--plan"),
                               f.planPath(), native("--wait-pid"),
                               native(std::to_string(testing::UnusedPid)),
                               native("--timeout-ms"), native("1000")});
}

TEST(TraceRotation, ALockedCommandStartsAFreshLogAndKeepsTheFullOne) {
    ReleaseFixture f;
    const Installation installation = f.installation();
    const std::string full = std::string(TraceRotationBytes - 10, 'x') + "\r\nlast old\r\n";
    testing::writeBytes(installation.olderTracePath(), "dropped\r\n");
    testing::writeBytes(installation.tracePath(), full);
    // No journal: recover takes no lock, so it only appends.
    ASSERT_EQ(testing::runHelper({native("recover"), native("--root"), f.root()}), 0);
    EXPECT_EQ(f.trace(), full + "recover: no journal, Ok\r\n");
    EXPECT_EQ(testing::readBytes(installation.olderTracePath()), "dropped\r\n");

    ASSERT_EQ(runApply(f), 0);
    // The log had grown past the bound: its oldest line, which alone would fill it, is dropped.
    EXPECT_EQ(testing::readBytes(installation.olderTracePath()),
              "last old\r\nrecover: no journal, Ok\r\n");
    EXPECT_EQ(f.trace().rfind("recover: no journal, Ok\r\napply: journaled prepared", 0), 0u)
        << f.trace();
    // The older file's last line, then the fresh log's four.
    const std::vector<std::string> tail = client::readStatus(installation, 5).traceTail;
    ASSERT_EQ(tail.size(), 5u);
    EXPECT_EQ(tail[0], "recover: no journal, Ok");
    EXPECT_EQ(tail[1], "recover: no journal, Ok");
    EXPECT_EQ(tail[2].rfind("apply: journaled prepared", 0), 0u);
    EXPECT_EQ(tail[4], "apply: awaiting_boot_ok journaled, launching restart");
}

// A log left by a helper from before the bound, 32 MiB of it: the next locked command leaves
// neither file above the bound, the newest lines kept whole in the older file.
TEST(TraceRotation, ALogFarAboveTheBoundKeepsOnlyItsNewestLines) {
    ReleaseFixture f;
    const Installation installation = f.installation();
    std::string log;
    for (std::uint64_t n = 0; log.size() < (std::uint64_t{32} << 20); ++n)
        log += "recover: phase=line " + std::to_string(n) + "\r\n";
    testing::writeBytes(installation.tracePath(), log);
    ASSERT_EQ(runApply(f), 0);
    const std::string older = testing::readBytes(installation.olderTracePath());
    EXPECT_LE(older.size(), TraceRotationBytes);
    EXPECT_GT(older.size(), TraceRotationBytes - 64);
    EXPECT_TRUE(log.ends_with(older));
    EXPECT_EQ(log[log.size() - older.size() - 1], '\n');
    EXPECT_LE(f.trace().size(), TraceRotationBytes);
    EXPECT_EQ(f.trace().rfind("recover: no journal, Ok\r\napply: journaled prepared", 0), 0u);
    EXPECT_FALSE(testing::exists(f / ".tolvarine-helper-trace.log.1.tmp"));
}

}  // namespace
}  // namespace tolvarine
