// The loops themselves: each mode must catch the durability mistake it exists for. The mistakes
// are planted by a layer above the FaultSystem, so the code under test stays as it is.
#include "support/fault_loop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "boot/confirm.h"
#include "boot/prepare_boot.h"
#include "transaction/recover.h"

namespace tolvarine::testing {
namespace {

// Answers every flush without making it: data reaches its rename unflushed.
class NoFlush : public ForwardingSystem {
public:
    using ForwardingSystem::ForwardingSystem;
    Result<void> flushFile(FileHandle) override { return {}; }
};

// Writes a temporary file's data straight into its target, so the rename has nothing to do:
// the journal is rewritten in place.
class InPlace : public ForwardingSystem {
public:
    using ForwardingSystem::ForwardingSystem;
    Result<FileHandle> createTemporary(const Path& path) override {
        return inner().createTemporary(target(path));
    }
    Result<void> replaceFile(const Path& from, const Path& to) override {
        return testing::doneIf(target(from) == to || inner().replaceFile(from, to));
    }

private:
    static Path target(const Path& path) {
        const Path suffix = pathFromAscii(".tmp");
        const bool temporary =
            path.size() > suffix.size() &&
            path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
        return temporary ? path.substr(0, path.size() - suffix.size()) : path;
    }
};

// The operation runs through `Layer`, which sits above the FaultSystem in force.
template <class Layer>
FaultScenario through(const std::string& name, std::function<void(ReleaseFixture&)> prepare,
                      std::function<ExitCode(ReleaseFixture&)> operation,
                      std::string startPhase, std::vector<Promise> promises) {
    return {name, std::move(prepare),
            [operation](ReleaseFixture& f) {
                Layer layer(f.system());
                UsingSystem scope(f, layer);
                return operation(f);
            },
            std::move(startPhase), false, std::move(promises)};
}

template <class Layer>
FaultScenario recoverThrough(const std::string& name) {
    return through<Layer>(
        name, [](ReleaseFixture& f) { applyRelease(f, false); },
        [](ReleaseFixture& f) { return recover(f.installation()).code; }, "awaiting_boot_ok",
        {{ExitCode::Ok, phase::RolledBack}});
}

// The four flushes whose loss only a power loss shows, each left out the way a one-line mistake
// in the code would leave it out: the call never reaches the System below.

// The copy of a backup over the installed file is not flushed before the backup is deleted.
class CopyNotFlushed : public ForwardingSystem {
public:
    using ForwardingSystem::ForwardingSystem;
    Result<void> flushFileAt(const Path&) override { return {}; }
};

// Remembers the last operation made through it, so that a flush can be dropped after one kind.
class AfterOperation : public ForwardingSystem {
public:
    using ForwardingSystem::ForwardingSystem;
    Result<void> moveFile(const Path& from, const Path& to) override {
        last_ = Operation::MoveFile;
        return inner().moveFile(from, to);
    }
    // A move through a held file is a move as far as the flushes go.
    Result<void> moveHeldFile(FileHandle file, const Path& from, const Path& to) override {
        last_ = Operation::MoveFile;
        return inner().moveHeldFile(file, from, to);
    }
    Result<void> replaceFile(const Path& from, const Path& to) override {
        last_ = Operation::ReplaceFile;
        return inner().replaceFile(from, to);
    }

protected:
    Operation last_ = Operation::QueryAttributes;
};

// apply does not flush the directories after its loops of moves.
class MovesNotFlushed : public AfterOperation {
public:
    using AfterOperation::AfterOperation;
    Result<void> flushDirectory(const Path& d) override {
        return last_ == Operation::MoveFile ? Result<void>{} : inner().flushDirectory(d);
    }
};

// A replacing rename is not followed by the flush of its directory.
class RenameNotFlushed : public AfterOperation {
public:
    using AfterOperation::AfterOperation;
    Result<void> flushDirectory(const Path& d) override {
        return last_ == Operation::ReplaceFile ? Result<void>{} : inner().flushDirectory(d);
    }
};

// restore does not flush the backup directory before it journals "rolled_back".
class BackupDeletionsNotFlushed : public ForwardingSystem {
public:
    using ForwardingSystem::ForwardingSystem;
    Result<void> flushDirectory(const Path& d) override {
        const Path id = pathFromAscii(DefaultTransactionId);
        const bool backups =
            d.size() >= id.size() && d.compare(d.size() - id.size(), id.size(), id) == 0;
        return backups ? Result<void>{} : inner().flushDirectory(d);
    }
};

bool mentions(const LoopFigures& figures, const std::string& text) {
    for (const std::string& finding : figures.findings)
        if (finding.find(text) != std::string::npos) return true;
    return false;
}

TEST(FaultLoopTest, PowerLossCatchesAJournalRenamedBeforeItsFlush) {
    const FaultScenario s = recoverThrough<NoFlush>("recover_without_flush");
    // A crash alone keeps what was written: nothing to see without the power loss.
    EXPECT_TRUE(runFaultLoop(s, FaultMode::Crash).findings.empty());
    const LoopFigures lost = runFaultLoop(s, FaultMode::PowerLoss);
    EXPECT_TRUE(mentions(lost, "the journal does not parse"))
        << ::testing::PrintToString(lost.findings);
}

TEST(FaultLoopTest, CrashCatchesAJournalRewrittenInPlace) {
    const LoopFigures torn =
        runFaultLoop(recoverThrough<InPlace>("recover_in_place"), FaultMode::Crash);
    EXPECT_TRUE(mentions(torn, "the journal does not parse"))
        << ::testing::PrintToString(torn.findings);
}

// The parts of a loop, run one after another, make the whole loop's runs once each (subsets,
// depth two and the power loss after the answer included) and fail where the whole fails.
TEST(FaultLoopTest, ItsPartsTogetherMakeEveryRunOnce) {
    const FaultScenario s = recoverThrough<NoFlush>("recover_without_flush");
    const LoopFigures whole = runFaultLoop(s, FaultMode::PowerLoss);
    ASSERT_GT(whole.failedRuns, 0u);
    for (std::uint64_t count : {2u, 3u, 7u}) {
        LoopFigures sum;
        for (std::uint64_t index = 0; index < count; ++index) {
            const LoopFigures part = runFaultLoop(s, FaultMode::PowerLoss, {index, count});
            EXPECT_EQ(part.calls, whole.calls);
            sum.runs += part.runs;
            sum.subsetRuns += part.subsetRuns;
            sum.depthTwoRuns += part.depthTwoRuns;
            sum.failedRuns += part.failedRuns;
        }
        EXPECT_EQ(sum.runs, whole.runs) << count << " parts";
        EXPECT_EQ(sum.subsetRuns, whole.subsetRuns) << count << " parts";
        EXPECT_EQ(sum.depthTwoRuns, whole.depthTwoRuns) << count << " parts";
        EXPECT_EQ(sum.failedRuns, whole.failedRuns) << count << " parts";
    }
}

TEST(PointRangeTest, ThePartsOfAWholeHoldEveryPositionOnce) {
    for (std::uint64_t count = 1; count <= 40; ++count) {
        for (std::uint64_t position = 0; position < 1000; ++position) {
            int holders = 0;
            for (std::uint64_t index = 0; index < count; ++index)
                holders += PointRange{index, count}.holds(position) ? 1 : 0;
            ASSERT_EQ(holders, 1) << "position " << position << " of " << count << " parts";
        }
    }
}

TEST(PointRangeTest, ReadsOnlyAPartOfAWhole) {
    const std::pair<std::string_view, std::optional<std::pair<std::uint64_t, std::uint64_t>>>
        cases[] = {
            {"0/1", {{0, 1}}}, {"3/8", {{3, 8}}}, {"07/8", {{7, 8}}},
            {"8/8", {}},       {"9/8", {}},       {"0/0", {}},        {"1/0", {}},
            {"", {}},          {"3", {}},         {"3/", {}},         {"/8", {}},
            {"-1/8", {}},      {" 3/8", {}},      {"3/8 ", {}},       {"3/8/2", {}},
            {"a/b", {}},       {"1/99999999999999999999", {}},
        };
    for (const auto& [text, expected] : cases) {
        const std::optional<PointRange> range = parsePointRange(text);
        ASSERT_EQ(range.has_value(), expected.has_value()) << "'" << text << "'";
        if (!range) continue;
        EXPECT_EQ(range->index, expected->first) << text;
        EXPECT_EQ(range->count, expected->second) << text;
    }
}

}  // namespace
}  // namespace tolvarine::testing

namespace tolvarine::testing {
namespace {

struct PlantedMistake {
    FaultScenario scenario;
    /// What the PowerLoss loop must report.
    std::string finding;
};

std::vector<PlantedMistake> plantedMistakes() {
    const auto applyRun = [](ReleaseFixture& f) { return applyRelease(f, false); };
    const auto confirmRun = [](ReleaseFixture& f) {
        return confirm(f.installation(), 42, AppPid).code;
    };
    const auto installAndArm = [](ReleaseFixture& f) {
        applyRelease(f, false);
        (void)prepareBoot(f.installation(), AppPid);
    };
    return {
        {recoverThrough<CopyNotFlushed>("copy_not_flushed"), "installed holds an empty file"},
        {through<MovesNotFlushed>("moves_not_flushed", [](ReleaseFixture&) {}, applyRun, "",
                                  {{ExitCode::Ok, phase::AwaitingBootOk}}),
         "not the old release"},
        {through<RenameNotFlushed>("rename_not_flushed", installAndArm, confirmRun,
                                   "boot_attempt_active", {{ExitCode::Ok, phase::Confirmed}}),
         "confirmed, but release.sequence does not hold 42"},
        {recoverThrough<BackupDeletionsNotFlushed>("backup_deletions_not_flushed"),
         "backup holds the old file"},
    };
}

class PlantedFlushMistakes : public ::testing::TestWithParam<std::size_t> {};

// A crash alone keeps what was not flushed; only the power loss shows each of these.
TEST_P(PlantedFlushMistakes, OnlyPowerLossCatchesEach) {
    const PlantedMistake m = plantedMistakes()[GetParam()];
    EXPECT_TRUE(runFaultLoop(m.scenario, FaultMode::Crash).findings.empty());
    const LoopFigures lost = runFaultLoop(m.scenario, FaultMode::PowerLoss);
    EXPECT_TRUE(mentions(lost, m.finding)) << ::testing::PrintToString(lost.findings);
}

INSTANTIATE_TEST_SUITE_P(EachFlush, PlantedFlushMistakes,
                         ::testing::Range<std::size_t>(0, plantedMistakes().size()),
                         [](const auto& info) {
                             return plantedMistakes()[info.param].scenario.name;
                         });

}  // namespace
}  // namespace tolvarine::testing
