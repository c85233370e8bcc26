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

// Held means held: an attempt of our own that does not wait is refused, not merely that the
// lock file is there.
bool lockHeld(const ReleaseFixture& f) {
    const Path lock = f / ".tolvarine-helper.lock";
    const Clock::time_point end = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        const Result<std::optional<FileHandle>> held = realSystem().lockFile(lock, 0);
        if (held && !held->has_value()) return true;
        if (held) realSystem().unlockFile(**held);
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<std::string> installLines(std::string_view transactionId) {
    return {"apply: journaled prepared, tx=" + std::string(transactionId),
            "apply: current moved to previous",
            "apply: awaiting_boot_ok journaled, launching restart"};
}

// Where the first apply waits for the exiting application, holding the lock all the while: the
// two points at which a real process can be held without changing the helper.
struct HoldPoint {
    const char* name;
    /// Brings the fixture to the state; the plan the first apply installs.
    std::function<Path(const ReleaseFixture&)> prepare;
    /// The first apply's trace lines.
    std::vector<std::string> lines;
    /// Whether the root holds an unfinished journal meanwhile. Without one, a command that has
    /// nothing to write answers at once without the lock, as it should; only apply waits.
    bool unfinished;
};

std::vector<HoldPoint> holdPoints() {
    std::vector<std::string> rollingBack{"recover: phase=awaiting_boot_ok",
                                         "restore called reason=recover"};
    for (const std::string_view name : ExpectedItemNames)
        rollingBack.push_back(std::string(name) + " prevExists=1 copyErr=" +
                              realSystem().errorText(SystemError::native(0)));
    std::vector<std::string> fresh{"recover: no journal, Ok"};
    for (const std::string& line : installLines(LaterTransaction)) rollingBack.push_back(line);
    for (const std::string& line : installLines(testing::DefaultTransactionId))
        fresh.push_back(line);
    return {
        // An earlier release installed and never started: held before "rolling_back".
        {"before rolling back an earlier release",
         [](const ReleaseFixture& f) {
             f.installNewRelease();
             f.writeJournal("awaiting_boot_ok");
             return f.stageAgain(LaterTransaction, "b");
         },
         rollingBack, true},
        // No earlier transaction: held before "prepared".
        {"before its own first journal write",
         [](const ReleaseFixture& f) { return f.planPath(); }, fresh, false},
    };
}

TEST(TwoHelpers, TheSecondWaitsForTheFirstAndTheOldReleaseSurvives) {
    struct Case {
        const char* name;
        std::function<std::vector<NativeString>(const ReleaseFixture&, const Path&,
                                                const Path&)>
            words;
        int expected;
        /// Whether the command takes the lock whatever the journal says.
        bool alwaysLocks = false;
    };
    const std::string unused = std::to_string(testing::UnusedPid);
    const Case cases[] = {
        {"apply of the same plan",
         [](const ReleaseFixture& f, const Path& same, const Path&) {
             return applyWords(f, same, testing::UnusedPid, "1000");
         },
         5, true},
        {"apply of another transaction",
         [](const ReleaseFixture& f, const Path&, const Path& other) {
             return applyWords(f, other, testing::UnusedPid, "1000");
         },
         0, true},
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
    for (const HoldPoint& hold : holdPoints()) {
        for (const Case& c : cases) {
            if (!hold.unfinished && !c.alwaysLocks) continue;
            SCOPED_TRACE(std::string(c.name) + ", the first held " + hold.name);
            ReleaseFixture f;
            const Path first = hold.prepare(f);
            const Path other = f.stageAgain(ThirdTransaction, "c");
            ChildProcess exiting = sleeper(2000);
            ChildProcess firstHelper(helper(), applyWords(f, first, exiting.pid(), "20000"));
            ASSERT_TRUE(lockHeld(f));
            ChildProcess second(helper(), c.words(f, first, other));
            ASSERT_NE(second.pid(), 0u) << "the second helper could not be started";
            EXPECT_EQ(firstHelper.wait(), 0);
            EXPECT_EQ(second.wait(), c.expected);
            std::vector<std::string> lines = f.traceLines();
            ASSERT_GE(lines.size(), hold.lines.size());
            lines.resize(hold.lines.size());
            EXPECT_EQ(lines, hold.lines);
            EXPECT_EQ(testing::runHelper(rootWords(f, "recover")), 0);
            EXPECT_TRUE(f.holdsOldRelease());
            EXPECT_EQ(f.journal().substr(f.journal().rfind("phase=")), "phase=rolled_back\n");
        }
    }
}

// The system lets go of a dead holder's lock: nobody waits for a helper that was killed.
TEST(TwoHelpers, AKilledHolderBlocksNobody) {
    ReleaseFixture f;
    f.installNewRelease();
    f.writeJournal("awaiting_boot_ok");
    ChildProcess exiting = sleeper(60000);
    ChildProcess holder(helper(), applyWords(f, f.planPath(), exiting.pid(), "60000"));
    ASSERT_TRUE(lockHeld(f));
    holder.kill();
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(testing::runHelper(rootWords(f, "recover")), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(f.holdsOldRelease());
}

}  // namespace
}  // namespace tolvarine
