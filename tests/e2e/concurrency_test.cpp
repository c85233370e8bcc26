// Two helpers on one installation, as real processes: the second waits for the first and then
// acts on what the first left, so that no command ever works on a half-moved release.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "support/files.h"
#include "support/release_fixture.h"

namespace tolvarine {
namespace {

using testing::ChildProcess;
using testing::native;
using testing::ReleaseFixture;

using Clock = std::chrono::steady_clock;

constexpr std::string_view LaterTransaction = "0123456789abcdef0123456789abcdef";
constexpr std::string_view ThirdTransaction = "fedcba9876543210fedcba9876543210";

std::vector<NativeString> applyWords(const ReleaseFixture& f, const Path& plan,
                                     std::uint32_t waitPid, std::string_view timeoutMs) {
    return {native("apply"),      native("--root"),       f.root(),
            native("--plan"),     plan,                   native("--wait-pid"),
            native(std::to_string(waitPid)), native("--timeout-ms"), native(timeoutMs)};
}

std::vector<NativeString> rootWords(const ReleaseFixture& f, std::string_view command,
                                    std::vector<std::string_view> rest = {}) {
    std::vector<NativeString> words{native(command), native("--root"), f.root()};
    for (const std::string_view word : rest) words.push_back(native(word));
    return words;
}

Path helper() { return testing::siblingExecutable("tolvarine-helper"); }

ChildProcess sleeper(std::uint32_t ms) {
    return ChildProcess(testing::siblingExecutable("tolvarine-example-app"),
                        {native("sleep"), native(std::to_string(ms))});
}

// The lock file appears when a helper opens it to take the lock; a moment later it is held.
bool lockTaken(const ReleaseFixture& f) {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(30);
    while (!testing::exists(f / ".tolvarine-helper.lock")) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return true;
}

// An earlier release installed and never started: the first apply must roll it back, and waits
// for the exiting application before it does, holding the lock all the while.
std::vector<std::string> firstApplyLines() {
    std::vector<std::string> lines{"recover: phase=awaiting_boot_ok",
                                   "restore called reason=recover"};
    for (const std::string_view name : ExpectedItemNames)
        lines.push_back(std::string(name) + " prevExists=1 copyErr=" +
                        realSystem().errorText(0));
    lines.push_back("apply: journaled prepared, tx=" + std::string(LaterTransaction));
    lines.push_back("apply: current moved to previous");
    lines.push_back("apply: awaiting_boot_ok journaled, launching restart");
    return lines;
}

TEST(TwoHelpers, TheSecondWaitsForTheFirstAndTheOldReleaseSurvives) {
    struct Case {
        const char* name;
        std::function<std::vector<NativeString>(const ReleaseFixture&, const Path&,
                                                const Path&)>
            words;
        int expected;
    };
    const std::string unused = std::to_string(testing::UnusedPid);
    const Case cases[] = {
        {"apply of the same plan",
         [](const ReleaseFixture& f, const Path& same, const Path&) {
             return applyWords(f, same, testing::UnusedPid, "1000");
         },
         5},
        {"apply of another transaction",
         [](const ReleaseFixture& f, const Path&, const Path& other) {
             return applyWords(f, other, testing::UnusedPid, "1000");
         },
         0},
        {"recover", [](const ReleaseFixture& f, const Path&, const Path&) {
             return rootWords(f, "recover");
         }, 0},
        {"prepare-boot", [&](const ReleaseFixture& f, const Path&, const Path&) {
             return rootWords(f, "prepare-boot", {"--pid", unused});
         }, 5},
        {"confirm", [&](const ReleaseFixture& f, const Path&, const Path&) {
             return rootWords(f, "confirm", {"--sequence", "42", "--pid", unused});
         }, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseFixture f;
        f.installNewRelease();
        f.writeJournal("awaiting_boot_ok");
        const Path same = f.stageAgain(LaterTransaction, "b");
        const Path other = f.stageAgain(ThirdTransaction, "c");
        ChildProcess exiting = sleeper(2000);
        ChildProcess first(helper(), applyWords(f, same, exiting.pid(), "20000"));
        ASSERT_TRUE(lockTaken(f));
        ChildProcess second(helper(), c.words(f, same, other));
        ASSERT_NE(second.pid(), 0u) << "the second helper could not be started";
        EXPECT_EQ(first.wait(), 0);
        EXPECT_EQ(second.wait(), c.expected);
        const std::vector<std::string> expected = firstApplyLines();
        std::vector<std::string> lines = f.traceLines();
        ASSERT_GE(lines.size(), expected.size());
        lines.resize(expected.size());
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(testing::runHelper(rootWords(f, "recover")), 0);
        EXPECT_TRUE(f.holdsOldRelease());
        EXPECT_EQ(f.journal().substr(f.journal().rfind("phase=")), "phase=rolled_back\n");
    }
}

// The system lets go of a dead holder's lock: nobody waits for a helper that was killed.
TEST(TwoHelpers, AKilledHolderBlocksNobody) {
    ReleaseFixture f;
    f.installNewRelease();
    f.writeJournal("awaiting_boot_ok");
    ChildProcess exiting = sleeper(60000);
    ChildProcess holder(helper(), applyWords(f, f.planPath(), exiting.pid(), "60000"));
    ASSERT_TRUE(lockTaken(f));
    holder.kill();
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(testing::runHelper(rootWords(f, "recover")), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(f.holdsOldRelease());
}

}  // namespace
}  // namespace tolvarine
