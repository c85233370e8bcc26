/*
 * Drives retryWhile on the real steady clock with callables that count their calls, so elapsed
 * time is held between bounds.
 */
#include "platform/backoff.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tolvarine {
namespace {

using Clock = std::chrono::steady_clock;

TEST(RetryWhile, StopsAtTheFirstCallThatNeedsNoOther) {
    int calls = 0;
    // Calls 1 to 3 ask for another, with pauses of 1, 2 and 4 ms between them.
    EXPECT_TRUE(retryWhile(10000, [&] { return ++calls < 4; }));
    EXPECT_EQ(calls, 4);
}

TEST(RetryWhile, GivesUpOnceTheTimeHasPassed) {
    int calls = 0;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(retryWhile(120, [&] { return ++calls > 0; }));
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(120));
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
    // Backoff, not a busy loop: 1, 2, 4, ... 50 ms pauses fit about nine calls in 120 ms.
    EXPECT_GT(calls, 2);
    EXPECT_LT(calls, 40);
}

TEST(RetryWhile, NoTimeMeansOneCall) {
    int calls = 0;
    // The deadline is already reached after the first call, so nothing sleeps.
    EXPECT_FALSE(retryWhile(0, [&] { return ++calls > 0; }));
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tolvarine
