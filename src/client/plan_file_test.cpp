/*
 * Checks that plan files are made of good ids, hold exactly what the reader accepts and are stored
 * or reported as failed. Failure is provoked from three sides: a system whose generator fails,
 * plans damaged one field at a time, and a target directory that does not exist. Output arguments
 * are preset, so that a failed call is also seen to leave them alone.
 */
#include "client/plan_file.h"

#include <gtest/gtest.h>

#include <set>

#include "client/codes.h"
#include "record/record_reader.h"
#include "record/record_writer.h"
#include "support/forwarding_system.h"
#include "support/release_fixture.h"

namespace tolvarine::client {
namespace {

TEST(NewTransactionId, Is32LowerCaseHexDigitsAndDiffersFromCallToCall) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        std::string id;
        ASSERT_TRUE(newTransactionId(realSystem(), id));
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        seen.insert(id);
    }
    // Each id has 128 random bits, so a repeat among 64 means a broken generator, not bad luck.
    EXPECT_EQ(seen.size(), 64u);
}

class NoRandomness : public testing::ForwardingSystem {
public:
    Result<void> secureRandom(unsigned char*, std::size_t) override { return testing::failWith(); }
};

TEST(NewTransactionId, AGeneratorThatFailsGivesNoId) {
    NoRandomness failing;
    std::string id = "kept";
    EXPECT_FALSE(newTransactionId(failing, id));
    EXPECT_EQ(id, "kept");
}

TEST(PlanFileText, IsTheJournalRecordWithoutItsPhaseLine) {
    testing::ReleaseFixture f;
    std::string text;
    ASSERT_TRUE(planFileText(f.plan(), text));
    // The text keeps the line break before the phase line, so appending that line alone must give
    // the journal's text.
    const std::string journal = testing::journalText(f.plan(), phase::Prepared);
    EXPECT_EQ(text + "phase=prepared\n", journal);
    Plan read;
    ASSERT_TRUE(parsePlanText(text, read, ParseMode::PlanFile));
    EXPECT_EQ(read, f.plan());
}

// Texts that would change the record's shape when written are caught by reading it back.
TEST(PlanFileText, RefusesWhatTheReaderWouldReadOtherwise) {
    testing::ReleaseFixture f;
    const struct {
        const char* what;
        void (*change)(Plan&);
    } cases[] = {
        {"a line break in a staged path",
         [](Plan& p) { p.items[0].stagedPath = "a\nphase=confirmed"; }},
        {"a separator in a digest field", [](Plan& p) { p.items[1].sha256 += "|1"; }},
        {"a transaction id that is not hexadecimal", [](Plan& p) { p.transactionId[0] = 'G'; }},
        {"four items", [](Plan& p) { p.items.pop_back(); }},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that only one fault is present at a time.
        Plan plan = f.plan();
        c.change(plan);
        std::string text = "untouched";
        EXPECT_FALSE(planFileText(plan, text)) << c.what;
        EXPECT_EQ(text, "untouched") << c.what;
    }
}

TEST(StorePlanFile, WritesTheTextOrAnswersSystemFailed) {
    testing::ReleaseFixture f;
    EXPECT_EQ(storePlanFile(f.installation(), f / "new.plan", "x"), Done);
    EXPECT_EQ(testing::readBytes(f / "new.plan"), "x");
    // The write does not create the missing directory, so it fails and the caller gets a code
    // instead of an exception.
    EXPECT_EQ(storePlanFile(f.installation(), f / "no-such-dir/new.plan", "x"), SystemFailed);
}

}  // namespace
}  // namespace tolvarine::client
