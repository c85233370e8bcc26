// Crash states on ext4, XFS and btrfs: the recorder shows what a missing flush loses; every
// scenario of the helper keeps the old release in every crash state; a planted durability mistake
// is caught.
#include "crash_fs/crash_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/exit_code.h"
#include "support/fault_loop.h"
#include "support/files.h"
#include "support/forwarding_system.h"

namespace tolvarine::crashfs {
namespace {

// The static keeps the first answer, so unavailableReason() runs once per process; an empty string
// means the tests can run.
std::string skipReason() {
    static const std::string reason = unavailableReason();
    return reason;
}

// Prints one summary line per scenario. The mean is in milliseconds, so 6 s of checking over 40
// states shows 150 ms; zero states print 0 instead of dividing by zero.
void print(const std::string& what, const CrashFigures& figures) {
    std::printf("[ crash fs ] %s: %zu writes, %zu barriers, %zu states, %zu lost; recorded in "
                "%.1f s, checked in %.1f s (%.0f ms a state)%s\n",
                what.c_str(), figures.writes, figures.barriers, figures.states,
                figures.findings.size(), figures.recordSeconds, figures.checkSeconds,
                figures.states == 0 ? 0.0 : 1000 * figures.checkSeconds / figures.states,
                fullCrashStates() ? " (full)" : "");
    std::fflush(stdout);
}

using ScenarioParam = std::tuple<std::size_t, std::size_t>;

// The pair holds indices: first into fileSystems(), then into helperScenarios().
class CrashStates : public ::testing::TestWithParam<ScenarioParam> {};

TEST_P(CrashStates, NeverLoseTheOldRelease) {
    if (!skipReason().empty()) GTEST_SKIP() << skipReason();
    const FileSystemKind& fs = fileSystems()[std::get<0>(GetParam())];
    const CrashScenario& scenario = helperScenarios()[std::get<1>(GetParam())];
    const CrashFigures figures = runScenario(fs, scenario, defaultSelection());
    // A scenario that could not be recorded or checked also has no findings, so the error is ruled
    // out before the figures count for anything.
    ASSERT_EQ(figures.error, "");
    print(fs.name + " " + scenario.name, figures);
    EXPECT_GT(figures.barriers, 0u);
    // Details stop at five findings to keep the output readable; the comparison after the loop
    // still fails on any number of them.
    for (std::size_t i = 0; i < figures.findings.size() && i < 5; ++i)
        ADD_FAILURE() << fs.name << " " << scenario.name << ", " << figures.findings[i];
    EXPECT_EQ(figures.findings.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Helper, CrashStates,
    ::testing::Combine(::testing::Range<std::size_t>(0, fileSystems().size()),
                       ::testing::Range<std::size_t>(0, helperScenarios().size())),
    [](const ::testing::TestParamInfo<ScenarioParam>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, and they must be
        // unique, so file system and scenario names have to keep to that.
        return fileSystems()[std::get<0>(info.param)].name + "_" +
               helperScenarios()[std::get<1>(info.param)].name;
    });

// Replaces the file's content and flushes it; a short write counts as failure. The directory is
// not flushed here, which leaves a later rename's durability to flushDirectory.
bool writeAndFlush(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool done = fd >= 0 &&
                      ::write(fd, bytes.data(), bytes.size()) ==
                          static_cast<ssize_t>(bytes.size()) &&
                      ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    return done;
}

// A directory can only be opened for reading, yet fsync on that descriptor is what makes a rename
// inside it durable.
bool flushDirectory(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool done = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    return done;
}

class RecorderCheck : public ::testing::TestWithParam<std::size_t> {};

// A file written and flushed under a temporary name, then renamed over the old one: until its
// directory is flushed the rename may be lost, and a crash state shows that; from the flush on,
// none does.
TEST_P(RecorderCheck, ShowsARenameLostUntilItsDirectoryIsFlushed) {
    if (!skipReason().empty()) GTEST_SKIP() << skipReason();
    const FileSystemKind& fs = fileSystems()[GetParam()];
    Recording recording(fs);
    ASSERT_TRUE(recording.begin()) << recording.error();
    const std::string dir = recording.mountPoint() + "/check", file = dir + "/a";
    testing::makeDirectories(dir);
    ASSERT_TRUE(writeAndFlush(file, "old"));
    // Syncing here puts "old" on the disk before the mark, so the base state already holds it.
    ASSERT_TRUE(recording.mark("start", true));
    ASSERT_TRUE(writeAndFlush(file + ".tmp", "new"));
    ASSERT_EQ(::rename((file + ".tmp").c_str(), file.c_str()), 0);
    // Marked without a sync, since a sync would make the rename durable and leave nothing to show.
    ASSERT_TRUE(recording.mark("renamed"));
    ASSERT_TRUE(flushDirectory(dir));
    ASSERT_TRUE(recording.mark("flushed"));
    ASSERT_TRUE(recording.finish()) << recording.error();

    const std::vector<Record>& records = recording.records();
    const std::size_t start = recording.durablePointBefore(findMark(records, "start"));
    const std::size_t renamed = findMark(records, "renamed"),
                      flushed = findMark(records, "flushed");
    std::string content;
    // Hands the content out through the capture and reports no problem itself, so a non-empty
    // answer from visit() comes from visit() itself, such as a failed mount.
    const auto readFile = [&] {
        content = testing::readBytes(file);
        return std::string();
    };
    // Everything the file system had sent by the time rename returned, all of it on the disk.
    ASSERT_EQ(recording.visit(CrashState{"at the rename", renamed, {}}, start, readFile), "");
    EXPECT_EQ(content, "old") << "the rename was already durable without a flush on " << fs.name;
    const std::size_t durable = recording.durablePointBefore(flushed);
    // With the "renamed" mark at index 40, a barrier before it gives a durable point of at most
    // 40; a larger value proves that a barrier arrived after the rename.
    ASSERT_GT(durable, renamed) << "no barrier came with the directory's flush";
    std::size_t states = 0;
    // The end is exclusive, so the added one takes in the "flushed" mark itself.
    for (const CrashState& state : crashStates(records, durable, flushed + 1, defaultSelection())) {
        ++states;
        EXPECT_EQ(recording.visit(state, durable, readFile), "") << state.name;
        EXPECT_EQ(content, "new") << state.name << " lost the flushed rename on " << fs.name;
    }
    // An empty list of states would let the loop pass without checking anything.
    EXPECT_GT(states, 0u);
}

INSTANTIATE_TEST_SUITE_P(Recorder, RecorderCheck,
                         ::testing::Range<std::size_t>(0, fileSystems().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return fileSystems()[info.param].name;
                         });

// The mistake that atomic replacement exists to avoid: the journal's temporary file is renamed
// over the journal before its data is flushed.
class UnflushedJournal : public testing::ForwardingSystem {
public:
    using ForwardingSystem::ForwardingSystem;
    // Reports success without flushing, so the caller goes on to its rename unaware. This drops
    // every flushFile call, not just the journal's.
    Result<void> flushFile(FileHandle) override { return {}; }
};

TEST(PlantedMistake, JournalRenamedBeforeItsDataIsFlushedIsCaught) {
    if (!skipReason().empty()) GTEST_SKIP() << skipReason();
    // Runs in this process because the replaced system could not reach a separate helper
    // executable. The scope is declared last and so ends before the objects it relies on. Apply
    // still answers Ok: only the crash states can reveal the mistake.
    const CrashScenario planted{"apply_with_unflushed_journal", nullptr, [](Site& s) {
                                    testing::InProcessApp app(s.app);
                                    UnflushedJournal mistake(app);
                                    testing::UsingSystem scope(s.fixture, mistake);
                                    EXPECT_EQ(testing::applyRelease(s.fixture, false),
                                              ExitCode::Ok);
                                },
                                {}};
    std::string caughtOn;
    for (const FileSystemKind& fs : fileSystems()) {
        const CrashFigures figures = runScenario(fs, planted, defaultSelection());
        ASSERT_EQ(figures.error, "");
        print(fs.name + " " + planted.name, figures);
        if (!figures.findings.empty()) {
            caughtOn += fs.name + " ";
            std::printf("[ crash fs ]   first: %s\n", figures.findings.front().c_str());
        }
    }
    // One file system showing the loss is enough, as the others may happen to write the data out
    // before the rename.
    EXPECT_NE(caughtOn, "") << "no file system showed the unflushed journal";
}

}  // namespace
}  // namespace tolvarine::crashfs
