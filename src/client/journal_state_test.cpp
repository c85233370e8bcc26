/*
 * Runs the journal reader against a release fixture's installation with no journal, a good one, a
 * broken one and a query that fails. Both the returned state and what became of the plan matter.
 */
#include "client/journal_state.h"

#include <gtest/gtest.h>

#include "record/journal.h"
#include "support/forwarding_system.h"
#include "support/release_fixture.h"

namespace tolvarine::client {
namespace {

TEST(ReadJournal, TellsNoneReadableAndCorruptApart) {
    testing::ReleaseFixture f;
    Plan plan;
    EXPECT_EQ(readJournal(f.installation(), plan), JournalPresence::None);
    f.writeJournal(phase::AwaitingBootOk);
    ASSERT_EQ(readJournal(f.installation(), plan), JournalPresence::Readable);
    EXPECT_EQ(phaseText(plan), phase::AwaitingBootOk);
    EXPECT_EQ(plan.items, f.plan().items);
    // A schema line alone does not parse as a journal. The next read gets a fresh Plan because
    // `plan` still holds the items of the Readable step.
    testing::writeBytes(f.installation().journalPath(), "schema=tolvarine-helper-plan/v1\n");
    Plan untouched;
    EXPECT_EQ(readJournal(f.installation(), untouched), JournalPresence::Corrupt);
    EXPECT_EQ(untouched, Plan{});
}

class UnanswerableQuery : public testing::ForwardingSystem {
public:
    Attributes queryAttributes(const Path&) override { return {Presence::Failed, false, false}; }
};

TEST(ReadJournal, AQueryThatFailsIsUnknownNotAbsent) {
    testing::ReleaseFixture f;
    f.writeJournal(phase::Confirmed);
    UnanswerableQuery failing;
    // The journal written above really exists, so None or Readable here would mean the failed
    // query was passed over.
    testing::UsingSystem scope(f, failing);
    Plan plan;
    EXPECT_EQ(readJournal(f.installation(), plan), JournalPresence::Unknown);
}

}  // namespace
}  // namespace tolvarine::client
