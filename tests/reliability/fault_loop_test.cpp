// The loops themselves: each mode must catch the durability mistake it exists for. The mistakes
// are planted by a layer above the FaultSystem, so the code under test stays as it is.
#include "support/fault_loop.h"

#include <gtest/gtest.h>

#include <string>

#include "transaction/recover.h"

namespace tolvarine::testing {
namespace {

// Answers every flush without making it: data reaches its rename unflushed.
class NoFlush : public ForwardingSystem {
public:
    using ForwardingSystem::ForwardingSystem;
    IoResult flushFile(FileHandle) override { return {}; }
};

// Writes a temporary file's data straight into its target, so the rename has nothing to do:
// the journal is rewritten in place.
class InPlace : public ForwardingSystem {
public:
    using ForwardingSystem::ForwardingSystem;
    IoResult createTemporary(const Path& path, FileHandle& file) override {
        return inner().createTemporary(target(path), file);
    }
    IoResult replaceFile(const Path& from, const Path& to) override {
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

template <class Layer>
FaultScenario recoverThrough(const std::string& name) {
    return {name, [](ReleaseFixture& f) { applyRelease(f, false); },
            [](ReleaseFixture& f) {
                Layer layer(f.system());
                return recover(f.installation(layer)).code;
            },
            "awaiting_boot_ok"};
}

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

}  // namespace
}  // namespace tolvarine::testing
