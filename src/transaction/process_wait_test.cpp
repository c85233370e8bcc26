/*
 * Checks the argument limits of waitForProcessExit, how wait results become exit codes, and the
 * narrowing of the pid to 32 bits. Limits and mapping use a scripted System that answers at once,
 * so even the longest timeout costs no time; the remaining tests ask the real system.
 */
#include "transaction/process_wait.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/forwarding_system.h"
#include "support/release_fixture.h"

namespace tolvarine {
namespace {

// Answers every wait with a fixed outcome and records what was asked.
class ScriptedWait : public testing::ForwardingSystem {
public:
    explicit ScriptedWait(WaitOutcome outcome) : outcome_(outcome) {}
    WaitOutcome waitForProcess(std::uint32_t pid, std::uint32_t timeoutMs) override {
        calls.push_back({pid, timeoutMs});
        return outcome_;
    }
    struct Call {
        std::uint32_t pid;
        std::uint32_t timeoutMs;
    };
    // Holds the values as they reach the System, after narrowing; empty means the arguments were
    // refused before any wait.
    std::vector<Call> calls;

private:
    WaitOutcome outcome_;
};

TEST(WaitForProcessExit, RefusesValuesOutOfRangeWithoutWaiting) {
    struct Case {
        std::uint64_t pid;
        std::uint64_t timeoutMs;
        ExitCode expected;
    };
    // The timeouts sit on both sides of each limit: 0 and 300001 are refused, 1 and 300000
    // accepted. 1ull << 32 is compared while still 64 bits wide, before the cast that would turn
    // it into 0.
    const Case cases[] = {
        {0, 50, ExitCode::UsageError},
        {77, 0, ExitCode::UsageError},
        {77, 300001, ExitCode::UsageError},
        {77, 1ull << 32, ExitCode::UsageError},
        {77, UINT64_MAX, ExitCode::UsageError},
        {77, 1, ExitCode::Ok},
        {77, 300000, ExitCode::Ok},
        {UINT64_MAX, 50, ExitCode::Ok},
    };
    for (const Case& c : cases) {
        ScriptedWait wait(WaitOutcome::Exited);
        EXPECT_EQ(waitForProcessExit(wait, c.pid, c.timeoutMs).code, c.expected)
            << c.pid << " " << c.timeoutMs;
        if (c.expected == ExitCode::UsageError) {
            EXPECT_TRUE(wait.calls.empty());
        } else {
            // Ends the test when no wait was made, since calls[0] would not exist.
            ASSERT_EQ(wait.calls.size(), 1u);
            // For UINT64_MAX the System must see 4294967295, the low 32 bits.
            EXPECT_EQ(wait.calls[0].pid, static_cast<std::uint32_t>(c.pid));
            EXPECT_EQ(wait.calls[0].timeoutMs, c.timeoutMs);
        }
    }
}

TEST(WaitForProcessExit, MapsEachOutcome) {
    const std::pair<WaitOutcome, ExitCode> cases[] = {
        {WaitOutcome::Exited, ExitCode::Ok},
        {WaitOutcome::NoSuchProcess, ExitCode::Ok},
        {WaitOutcome::TimedOut, ExitCode::WaitFailed},
        {WaitOutcome::Failed, ExitCode::WaitFailed},
    };
    for (const auto& [outcome, expected] : cases) {
        ScriptedWait wait(outcome);
        EXPECT_EQ(waitForProcessExit(wait, 1234, 100).code, expected);
    }
}

TEST(WaitForProcessExit, WaitsOnTheLow32BitsOfThePid) {
    // This very process outlives a short wait, whether named directly or with high bits added.
    const std::uint64_t self = realSystem().currentProcessId();
    EXPECT_EQ(waitForProcessExit(realSystem(), self, 50).code, ExitCode::WaitFailed);
    // The sum keeps self in its low 32 bits. Refusing the high bits would give UsageError instead
    // of the time-out's WaitFailed.
    EXPECT_EQ(waitForProcessExit(realSystem(), (1ull << 32) + self, 50).code, ExitCode::WaitFailed);
}

TEST(WaitForProcessExit, APidNamingNoProcessSucceedsAtOnce) {
    // With the longest accepted timeout, a wait that ran its course would take five minutes and
    // end in WaitFailed.
    EXPECT_EQ(waitForProcessExit(realSystem(), testing::UnusedPid, 300000).code, ExitCode::Ok);
}

}  // namespace
}  // namespace tolvarine
