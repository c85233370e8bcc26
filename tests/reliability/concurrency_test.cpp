// Two helpers on one installation in one process, through the seam: the first apply is held at
// each of its journal writes in turn, with the lock refused to anyone else, until the second
// command waits for the lock, then let go.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "boot/confirm.h"
#include "boot/prepare_boot.h"
#include "support/fault_loop.h"
#include "record/journal.h"
#include "transaction/apply.h"
#include "transaction/installation_lock.h"
#include "transaction/recover.h"

namespace tolvarine::testing {
namespace {

// Holds the first apply at its k-th journal write, just before the rename that stores it, until a
// second lock request is under way. Both threads share this System, as two helpers share the
// disk; the lock itself is the real one.
class PauseAtJournalWrite : public InProcessApp {
public:
    PauseAtJournalWrite(Path image, Path journal, int k)
        : InProcessApp(std::move(image)), journal_(std::move(journal)), k_(k) {}

    Result<void> replaceFile(const Path& from, const Path& to) override {
        std::unique_lock<std::mutex> hold(mutex_);
        if (to == journal_ && !paused_ && ++writes_ == k_) {
            paused_ = true;
            changed_.notify_all();
            changed_.wait(hold, [this] { return secondWaiting_; });
            hold.unlock();
            // Inside its wait by now; the first run goes on while the second is kept out.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return InProcessApp::replaceFile(from, to);
    }

    Result<std::optional<FileHandle>> lockFile(const Path& path,
                                               std::uint32_t timeoutMs) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (locks_++ == 1) secondWaiting_ = true;
            changed_.notify_all();
        }
        return InProcessApp::lockFile(path, timeoutMs);
    }

    void waitUntilPaused() {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] { return paused_; });
    }

private:
    Path journal_;
    int k_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int writes_ = 0;
    int locks_ = 0;
    bool paused_ = false;
    bool secondWaiting_ = false;
};

// The lock is held for real: an attempt of our own that does not wait is refused.
bool lockRefused(const ReleaseFixture& f) {
    const Result<std::optional<FileHandle>> lock = realSystem().lockFile(f / LockFileName, 0);
    if (lock && lock->has_value()) realSystem().unlockFile(**lock);
    return lock && !lock->has_value();
}

// apply journals four times: "prepared", "current_moved_to_previous", "staged_moved_to_current"
// and "awaiting_boot_ok".
constexpr int ApplyJournalWrites = 4;

std::vector<std::string> firstApplyLines(const ReleaseFixture& f) {
    return {"recover: no journal, Ok", "apply: journaled prepared, tx=" + f.plan().transactionId,
            "apply: current moved to previous",
            "apply: awaiting_boot_ok journaled, launching restart"};
}

TEST(TwoHelpersInProcess, TheSecondWaitsOutEachOfTheFirstsJournalWrites) {
    struct Case {
        const char* name;
        std::function<ExitCode(ReleaseFixture&, const Path& other)> run;
        ExitCode expected;
    };
    const Case cases[] = {
        {"apply of the same plan", [](ReleaseFixture& f, const Path&) {
             return applyRelease(f, false);
         }, ExitCode::VerifyFailed},
        {"apply of another transaction", [](ReleaseFixture& f, const Path& other) {
             return apply(f.installation(), other, OldAppPid, 1000, std::nullopt).code;
         }, ExitCode::Ok},
        {"recover", [](ReleaseFixture& f, const Path&) { return recover(f.installation()).code; },
         ExitCode::Ok},
        {"prepare-boot", [](ReleaseFixture& f, const Path&) {
             return prepareBoot(f.installation(), AppPid).code;
         }, ExitCode::BootAttemptArmed},
        {"confirm", [](ReleaseFixture& f, const Path&) {
             return confirm(f.installation(), 42, AppPid).code;
         }, ExitCode::ConfirmRejected},
    };
    for (int k = 1; k <= ApplyJournalWrites; ++k) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", first held at journal write " +
                         std::to_string(k));
            ReleaseFixture f;
            writeBytes(f / AppExecutable, "app");
            const Path other = f.stageAgain("0123456789abcdef0123456789abcdef", "b");
            PauseAtJournalWrite pausing(f / AppExecutable, f.installation().journalPath(), k);
            ExitCode firstCode{}, secondCode{};
            {
                testing::UsingSystem scope(f, pausing);
                std::thread first([&] { firstCode = applyRelease(f, false); });
                pausing.waitUntilPaused();
                EXPECT_TRUE(lockRefused(f));
                std::thread second([&] { secondCode = c.run(f, other); });
                first.join();
                second.join();
            }
            EXPECT_EQ(firstCode, ExitCode::Ok);
            EXPECT_EQ(secondCode, c.expected);
            const std::vector<std::string> expected = firstApplyLines(f);
            std::vector<std::string> lines = f.traceLines();
            ASSERT_GE(lines.size(), expected.size());
            lines.resize(expected.size());
            EXPECT_EQ(lines, expected);
            EXPECT_EQ(recover(f.installation()).code, ExitCode::Ok);
            EXPECT_TRUE(f.holdsOldRelease());
        }
    }
}

}  // namespace
}  // namespace tolvarine::testing
