// A key rotation in one release under a fault at every call: after any crash, power loss or
// failure and a fresh recover, the trust store is the old one or, once the journal says
// "confirmed", the new one; never a mix, and no pending store is left behind.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>

#include "boot/confirm.h"
#include "boot/prepare_boot.h"
#include "record/journal.h"
#include "release/pem.h"
#include "support/fault_loop.h"
#include "support/signed_release.h"
#include "transaction/recover.h"

namespace tolvarine::testing {
namespace {

std::string keyIdOf(const std::string& der) { return *keyId(realSystem(), der); }

TrustChange rotation() {
    return TrustChange{{testKeyPair(1).publicKeyDer}, {keyIdOf(testKeyPair(0).publicKeyDer)}};
}

std::string oldStore() {
    return trustStoreText({std::string(TestProduct), {testKeyPair(0).publicKeyDer}, {}});
}
// The confirmed store remembers the key it retired.
std::string newStore() {
    return trustStoreText({std::string(TestProduct), {testKeyPair(1).publicKeyDer}, 42,
                           {keyIdOf(testKeyPair(0).publicKeyDer)}});
}

void stageRotation(ReleaseFixture& f) {
    writeStore(f, {testKeyPair(0).publicKeyDer});
    stageSignedBy(f, testKeyPair(0), rotation());
}

// The store as the journal says it must be after the fresh recover.
std::string storeProblem(const ReleaseFixture& f) {
    const JournalReading journal = readJournal(f.installation(realSystem()));
    const bool confirmed = journal.kind == JournalReading::Kind::Parsed &&
                           journal.plan.phase == Phase::Confirmed;
    std::string problem;
    const std::string store = readBytes(f.installation(realSystem()).trustPath());
    if (store != (confirmed ? newStore() : oldStore()))
        problem += std::string(confirmed ? "confirmed" : "not confirmed") +
                   ", but the store is another: " + store + "; ";
    if (exists(f.installation(realSystem()).pendingTrustPath()))
        problem += "a pending store is left; ";
    return problem;
}

FaultScenario applyScenario() {
    return {"apply_signed_rotation", stageRotation,
            [](ReleaseFixture& f) { return applyRelease(f, false); }, "", true,
            {}, Reading::OneAtATime, storeProblem};
}

class TrustApplyFaults : public ::testing::TestWithParam<FaultMode> {};

TEST_P(TrustApplyFaults, TheStoreStaysTheOldOne) { checkFaultLoop(applyScenario(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(EveryCall, TrustApplyFaults,
                         ::testing::Values(FaultMode::Fail, FaultMode::Crash,
                                           FaultMode::PowerLoss),
                         [](const auto& info) { return std::string(faultModeName(info.param)); });

// The confirmation of the rotation, from an armed boot, faulted at call `n` in `mode`; then a
// recover crashed at its call `second` (none for 0), then a fresh recover. What is wrong after.
struct ConfirmRun {
    bool reached = false;
    /// The faulted confirm left "confirmed" journaled with the store not yet replaced.
    bool leftToFinish = false;
    std::string problem;
};

bool leftToFinish(const ReleaseFixture& f) {
    const JournalReading journal = readJournal(f.installation(realSystem()));
    return journal.kind == JournalReading::Kind::Parsed && journal.plan.phase == Phase::Confirmed &&
           exists(f.installation(realSystem()).pendingTrustPath());
}

ConfirmRun confirmOnce(FaultMode mode, std::uint64_t n, std::uint64_t second) {
    ReleaseFixture f;
    InProcessApp app(f / AppExecutable);
    writeBytes(f / AppExecutable, "app");
    stageRotation(f);
    {
        UsingSystem scope(f, app);
        EXPECT_EQ(applyRelease(f, false), ExitCode::Ok);
        EXPECT_EQ(prepareBoot(f.installation(), AppPid).code, ExitCode::BootAttemptArmed);
    }
    FaultSystem faults(app);
    faults.arm(mode, n);
    (void)confirm(f.installation(faults), 42, AppPid);
    ConfirmRun run{faults.reached(), leftToFinish(f), {}};
    if (second != 0) {
        FaultSystem again(app);
        again.arm(FaultMode::Crash, second);
        (void)recover(f.installation(again));
        if (!again.reached()) return ConfirmRun{};
    }
    (void)recover(f.installation(realSystem()));
    run.problem = storeProblem(f);
    return run;
}

class TrustConfirmFaults : public ::testing::TestWithParam<FaultMode> {};

TEST_P(TrustConfirmFaults, TheStoreIsOldOrNewNeverAMix) {
    const std::optional<PointRange> range = pointRange();
    ASSERT_TRUE(range) << "TOLVARINE_FAULT_POINTS is not k/n with k < n";
    std::size_t runs = 0;
    // A part runs its share of the calls, each with its second crashes, up to its first call past
    // the end.
    for (std::uint64_t n = 1 + range->index;; n += range->count) {
        const ConfirmRun run = confirmOnce(GetParam(), n, 0);
        if (!run.reached) break;
        ++runs;
        EXPECT_EQ(run.problem, "") << faultModeName(GetParam()) << " at call " << n;
        // A store left to replace is the next command's work: crash that one too, at each call.
        for (std::uint64_t second = 1; run.leftToFinish; ++second) {
            const ConfirmRun twice = confirmOnce(GetParam(), n, second);
            if (!twice.reached) break;
            ++runs;
            EXPECT_EQ(twice.problem, "") << "at call " << n << ", then recover at " << second;
        }
    }
    std::cout << "[ figures ] confirm " << faultModeName(GetParam()) << ": " << runs << " runs";
    if (range->count > 1) std::cout << ", points " << range->index << "/" << range->count;
    std::cout << "\n";
}

INSTANTIATE_TEST_SUITE_P(EveryCall, TrustConfirmFaults,
                         ::testing::Values(FaultMode::Fail, FaultMode::Crash,
                                           FaultMode::PowerLoss),
                         [](const auto& info) { return std::string(faultModeName(info.param)); });

}  // namespace
}  // namespace tolvarine::testing
