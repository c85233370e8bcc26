// The rollback of an installed update becomes its ending in the apply's last update record.
#include "transaction/rollback_ending.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "record/last_update.h"
#include "support/forwarding_system.h"
#include "support/release_fixture.h"
#include "transaction/recover.h"

namespace tolvarine {
namespace {

using testing::ReleaseFixture;

// Every copy fails: a rollback that cannot put the files back.
class CopiesFail : public testing::ForwardingSystem {
public:
    Result<void> copyFile(const Path&, const Path&) override { return testing::failWith(); }
};

// The tree and journal of an installed update, and its apply's record, already seen.
void installed(ReleaseFixture& f, std::string_view phase, const ResultRecord& apply,
               std::optional<RolledBack> earlier = std::nullopt) {
    // An attempt armed for a process long gone, its deadline passed.
    f.plan().bootPid = 5128;
    f.plan().bootCreated = 1;
    f.plan().bootDeadline = 1;
    f.plan().bootImage = "app";
    f.installNewRelease();
    f.writeJournal(phase);
    ASSERT_TRUE(writeLastUpdate(f.installation(), {apply, true, earlier}));
}

LastUpdate lastUpdate(const ReleaseFixture& f) { return readLastUpdate(f.installation()).update; }

ResultRecord applyRecord(int code, std::string step) {
    return {"apply", code, std::move(step), "", "", std::string(testing::DefaultTransactionId),
            1718006407, "", ""};
}

// Which rollback recover tells: one of an installed update, or one carrying on such a rollback;
// never the undoing of an apply that failed, nor another transaction's.
TEST(RollbackEnding, RecoverTellsTheRollbackOfAnInstalledUpdateOnly) {
    const RolledBack byRecover{"recover", 0, "done", 42};
    const RolledBack unfinished{"prepare-boot", 6, "restore-item", 42};
    ResultRecord other = applyRecord(0, "done");
    other.transactionId = "ffffffffffffffffffffffffffffffff";
    const struct {
        const char* phase;
        ResultRecord apply;
        std::optional<RolledBack> earlier;
        bool told;
    } cases[] = {
        {"awaiting_boot_ok", applyRecord(0, "done"), std::nullopt, true},
        {"boot_attempt_active", applyRecord(0, "done"), std::nullopt, true},
        {"boot_attempt_active", applyRecord(6, "restart-start"), std::nullopt, true},
        {"rolling_back", applyRecord(0, "done"), unfinished, true},
        {"rolling_back", applyRecord(6, "move-staged-to-current"), std::nullopt, false},
        {"staged_moved_to_current", applyRecord(6, "journal-write"), std::nullopt, false},
        {"awaiting_boot_ok", other, std::nullopt, false},
    };
    for (const auto& c : cases) {
        ReleaseFixture f;
        installed(f, c.phase, c.apply, c.earlier);
        ASSERT_EQ(recover(f.installation()).code, ExitCode::Ok) << c.phase;
        ASSERT_TRUE(f.holdsOldRelease()) << c.phase;
        const LastUpdate update = lastUpdate(f);
        EXPECT_EQ(update.record, c.apply) << c.phase;
        EXPECT_EQ(update.rolledBack, c.told ? byRecover : c.earlier) << c.phase;
        EXPECT_EQ(update.seen, !c.told) << c.phase;
    }
}

// An unfinished rollback is the ending for now; the rollback that finishes it replaces it.
TEST(RollbackEnding, AnUnfinishedRollbackIsToldAndThenItsEnd) {
    ReleaseFixture f;
    installed(f, "boot_attempt_active", applyRecord(0, "done"));
    CopiesFail copies;
    const Outcome blocked = recover(f.installation(copies));
    ASSERT_EQ(blocked.code, ExitCode::IoFailed);
    EXPECT_EQ(lastUpdate(f).rolledBack, (RolledBack{"recover", 6, "restore-item", 42}));
    ASSERT_EQ(recover(f.installation()).code, ExitCode::Ok);
    EXPECT_EQ(lastUpdate(f).rolledBack, (RolledBack{"recover", 0, "done", 42}));
    EXPECT_FALSE(lastUpdate(f).seen);
}

// A rollback that left the journal as it was has not happened yet as far as a later reader can
// tell; the next command runs it again and tells it then.
TEST(RollbackEnding, ARollbackThatLeftNoMarkOnTheJournalIsNotToldYet) {
    ReleaseFixture f;
    installed(f, "awaiting_boot_ok", applyRecord(0, "done"));
    testing::ReplaceFails journal(f.installation().journalPath());
    ASSERT_EQ(recover(f.installation(journal)).code, ExitCode::IoFailed);
    EXPECT_EQ(lastUpdate(f).rolledBack, std::nullopt);
    EXPECT_TRUE(lastUpdate(f).seen);
}

// Only a command that finishes rollbacks tells one: confirm at "rolling_back" writes nothing.
TEST(RollbackEnding, ACommandThatRunsNoRollbackTellsNone) {
    const RolledBack earlier{"prepare-boot", 6, "restore-item", 42};
    ReleaseFixture f;
    installed(f, "rolling_back", applyRecord(0, "done"), earlier);
    const std::string before = testing::readBytes(f.installation().lastUpdatePath());
    const JournalReading journal = readJournal(f.installation());
    recordRollbackEnding(f.installation(), command::Confirm, journal,
                         {"confirm", 8, "journal-phase", "", "",
                          std::string(testing::DefaultTransactionId), 1, "", ""});
    EXPECT_EQ(testing::readBytes(f.installation().lastUpdatePath()), before);
}

}  // namespace
}  // namespace tolvarine
