// Retries of a file held for a moment, on a clock of the test's own: each retried error value of
// Windows and one that is not, the growing pauses, and the bound on the whole call.
#include "platform/windows/retry.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvarine::windows {
namespace {

// Time passes only by the pauses the retries take, and each attempt costs `attemptMs`.
class FakeClock final : public RetryClock {
public:
    explicit FakeClock(std::uint64_t attemptMs = 0) : attemptMs_(attemptMs) {}
    std::uint64_t nowMs() override { return now; }
    void sleepMs(DWORD ms) override {
        pauses.push_back(ms);
        now += ms;
    }
    void attempted() { now += attemptMs_; }

    std::uint64_t now = 1000;
    std::vector<DWORD> pauses;

private:
    std::uint64_t attemptMs_;
};

// Fails with `error` `failures` times, then succeeds.
struct Attempts {
    DWORD error;
    int failures;
    FakeClock& clock;
    int calls = 0;
    DWORD operator()() {
        clock.attempted();
        return ++calls > failures ? 0 : error;
    }
};

TEST(WindowsRetry, EachHeldFileErrorIsRetriedUntilTheFileIsFree) {
    for (const DWORD error : {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_ACCESS_DENIED,
                              ERROR_USER_MAPPED_FILE}) {
        FakeClock clock;
        Attempts attempts{error, 3, clock};
        EXPECT_EQ(retryWhileHeld(std::ref(attempts), clock), 0u) << error;
        EXPECT_EQ(attempts.calls, 4) << error;
        EXPECT_EQ(clock.pauses, (std::vector<DWORD>{10, 20, 40})) << error;
        EXPECT_EQ(GetLastError(), 0u);
    }
    EXPECT_EQ(ERROR_SHARING_VIOLATION, 32u);
    EXPECT_EQ(ERROR_LOCK_VIOLATION, 33u);
    EXPECT_EQ(ERROR_ACCESS_DENIED, 5u);
    EXPECT_EQ(ERROR_USER_MAPPED_FILE, 1224u);
}

TEST(WindowsRetry, OtherErrorsFailAtOnce) {
    for (const DWORD error : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_DISK_FULL,
                              ERROR_CANT_ACCESS_FILE, ERROR_INVALID_NAME}) {
        FakeClock clock;
        Attempts attempts{error, 100, clock};
        EXPECT_EQ(retryWhileHeld(std::ref(attempts), clock), error);
        EXPECT_EQ(attempts.calls, 1) << error;
        EXPECT_TRUE(clock.pauses.empty()) << error;
        EXPECT_EQ(GetLastError(), error);
    }
}

// A file held for good fails once five seconds have passed: the pauses double up to half a
// second, the last one is cut to end at the bound, and one more attempt follows it.
TEST(WindowsRetry, AFileHeldForGoodFailsAtTheBound) {
    FakeClock clock;
    Attempts attempts{ERROR_SHARING_VIOLATION, 1000000, clock};
    EXPECT_EQ(retryWhileHeld(std::ref(attempts), clock), DWORD{ERROR_SHARING_VIOLATION});
    std::uint64_t slept = 0;
    for (const DWORD pause : clock.pauses) slept += pause;
    EXPECT_EQ(slept, kHeldFileBudgetMs);
    ASSERT_GE(clock.pauses.size(), 7u);
    EXPECT_EQ(std::vector<DWORD>(clock.pauses.begin(), clock.pauses.begin() + 7),
              (std::vector<DWORD>{10, 20, 40, 80, 160, 320, 500}));
    for (const DWORD pause : clock.pauses) EXPECT_LE(pause, kHeldFileLongestPauseMs);
    EXPECT_EQ(attempts.calls, static_cast<int>(clock.pauses.size()) + 1);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
}

// Time spent inside the attempts counts against the bound too.
TEST(WindowsRetry, SlowAttemptsUseUpTheBoundSooner) {
    FakeClock clock(2000);
    Attempts attempts{ERROR_LOCK_VIOLATION, 1000000, clock};
    EXPECT_EQ(retryWhileHeld(std::ref(attempts), clock), DWORD{ERROR_LOCK_VIOLATION});
    EXPECT_EQ(attempts.calls, 3);
    EXPECT_LE(clock.now - 1000, kHeldFileBudgetMs + 2000);
}

}  // namespace
}  // namespace tolvarine::windows
