#include "transaction/recover.h"

#include <gtest/gtest.h>

#include "record/journal.h"
#include "support/forwarding_system.h"
#include "support/release_fixture.h"

namespace tolvarine {
namespace {

using testing::ReleaseFixture;

// The journal path cannot be queried (access denied, a device error).
class UnqueryableJournal : public testing::ForwardingSystem {
public:
    explicit UnqueryableJournal(Path journal) : journal_(std::move(journal)) {}
    Attributes queryAttributes(const Path& path) override {
        if (path == journal_) return Attributes{Presence::Failed, false, false};
        return ForwardingSystem::queryAttributes(path);
    }

private:
    Path journal_;
};

TEST(Recover, AJournalThatCannotBeQueriedIsCorruptNotAbsent) {
    ReleaseFixture f;
    UnqueryableJournal failing(f.installation().journalPath());
    testing::UsingSystem scope(f, failing);
    EXPECT_EQ(recover(f.installation()).code, ExitCode::CorruptJournal);
    EXPECT_EQ(f.trace(), testing::traceText({"recover: parse failed, CorruptJournal"}));
}

// The files go back even so, but a rollback is done only once it is recorded: until then the
// answer is IoFailed, and the journal left at its phase makes the next recover finish it.
TEST(Recover, RollsBackEvenWhenNoJournalWriteLandsButSaysSo) {
    ReleaseFixture f;
    f.installNewRelease();
    f.writeJournal("awaiting_boot_ok");
    const std::string journal = f.journal();
    testing::ReplaceFails failing(f.installation().journalPath());
    {
        testing::UsingSystem scope(f, failing);
        const Outcome outcome = recover(f.installation());
        EXPECT_EQ(outcome.code, ExitCode::IoFailed);
        EXPECT_EQ(outcome.step, Step::JournalWrite);
    }
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_EQ(f.traceLines().back(), "restore: rolled_back not recorded, step=rename");
    EXPECT_EQ(f.journal(), journal);
    EXPECT_EQ(recover(f.installation()).code, ExitCode::Ok);
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_NE(f.journal().find("phase=rolled_back\n"), std::string::npos);
}

}  // namespace
}  // namespace tolvarine
