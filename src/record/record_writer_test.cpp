#include "record/record_writer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "record/record_reader.h"
#include "support/example_records.h"
#include "support/release_fixture.h"

namespace tolvarine {
namespace {

const std::string kExampleJournal =
    testing::ExamplePlanText + testing::ExampleBootLines + "phase=boot_attempt_active\n";

// The example transaction, armed; its own phase differs from every word written.
Plan examplePlan() {
    Plan plan;
    plan.previousSequence = 41;
    plan.nextSequence = 42;
    plan.transactionId = "4f9a0c2e7b1d4e8fa3c65b7d9e0f1a2b";
    plan.unknownPhase = "prepared-by-someone-else";
    plan.items = testing::examplePlanItems();
    plan.bootPid = 5128;
    plan.bootCreated = 133624800051234567u;
    plan.bootDeadline = 1718006527;
    plan.bootImage = "C:\\Apps\\Example\\app.exe";
    return plan;
}

TEST(RecordWriter, WritesTheExampleJournal) {
    EXPECT_EQ(testing::journalText(examplePlan(), phase::BootAttemptActive), kExampleJournal);
}

TEST(RecordWriter, OtherPhasesEndTheItemsWithThePhaseLine) {
    // Keeps everything before the boot lines, which the other phases leave out.
    const std::string nine = kExampleJournal.substr(0, kExampleJournal.find("bootPid="));
    EXPECT_EQ(testing::journalText(examplePlan(), phase::AwaitingBootOk),
              nine + "phase=awaiting_boot_ok\n");
}

TEST(RecordWriter, EveryPhaseReadsBackAsTheSamePlan) {
    for (const std::string_view word : PhaseWords) {
        SCOPED_TRACE(word);
        const std::string text = testing::journalText(examplePlan(), word);
        Plan expected = testing::withPhase(examplePlan(), word);
        if (word != phase::BootAttemptActive) {
            expected.bootPid = expected.bootCreated = expected.bootDeadline = 0;
            expected.bootImage.clear();
        }
        Plan journal;
        ASSERT_TRUE(parsePlanText(text, journal, ParseMode::Journal));
        EXPECT_EQ(journal, expected);
        Plan planFile;
        EXPECT_FALSE(parsePlanText(text, planFile, ParseMode::PlanFile));
    }
}

// The writer uses its own key order, LF line ends and plain numbers, and drops `state` lines.
TEST(RecordWriter, NormalisesWhatTheReaderAccepted) {
    const std::string nine = kExampleJournal.substr(0, kExampleJournal.find("bootPid="));
    std::string source = "phase=prepared\r\nstate=x\r\n" + nine;
    // The lengths 19, 15 and 5 cover exactly the text searched for; a changed example value may
    // need a new length.
    source.replace(source.find("previousSequence=41"), 19, "previousSequence=0");
    source.replace(source.find("nextSequence=42"), 15, "nextSequence=007");
    // The leading zero and the trailing '|' both vanish on the way through, so the item ends in
    // "|512" again.
    source.replace(source.find("|512\n"), 5, "|0512|\r\n");
    std::string expected = nine + "phase=prepared\n";
    expected.replace(expected.find("previousSequence=41"), 19, "previousSequence=0");
    expected.replace(expected.find("nextSequence=42"), 15, "nextSequence=7");
    Plan plan;
    ASSERT_TRUE(parsePlanText(source, plan, ParseMode::Journal));
    EXPECT_EQ(testing::journalText(plan, phase::Prepared), expected);
}

TEST(RecordWriter, AJournalIsOnlyWrittenWhenItReadsBackWhole) {
    struct Case {
        const char* name;
        void (*change)(Plan&);
        std::string_view phase;
        bool written;
    };
    // A stray LF starts a new record line and an extra '|' adds a field to an item, so neither
    // value comes back whole. The image ending in LF is still accepted under RollingBack, because
    // that phase writes no boot lines and the value never reaches the text.
    const Case cases[] = {
        {"the example", [](Plan&) {}, phase::BootAttemptActive, true},
        {"LF in the image", [](Plan& p) { p.bootImage += "\nphase=confirmed"; },
         phase::BootAttemptActive, false},
        {"CR ending the image", [](Plan& p) { p.bootImage += "\r"; }, phase::BootAttemptActive,
         false},
        {"CR inside the image", [](Plan& p) { p.bootImage.insert(1, "\r"); },
         phase::BootAttemptActive, true},
        {"zero byte in the image", [](Plan& p) { p.bootImage.insert(1, 1, '\0'); },
         phase::BootAttemptActive, false},
        {"empty image", [](Plan& p) { p.bootImage.clear(); }, phase::BootAttemptActive, false},
        {"image dropped by another phase", [](Plan& p) { p.bootImage += "\n"; },
         phase::RollingBack, true},
        {"'|' in a staged path", [](Plan& p) { p.items[0].stagedPath += "|x"; }, phase::Prepared,
         false},
        {"LF in a staged path", [](Plan& p) { p.items[1].stagedPath += "\nx"; },
         phase::Prepared, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plan plan = examplePlan();
        c.change(plan);
        const std::optional<std::string> text = serializeJournal(testing::withPhase(plan, c.phase));
        EXPECT_EQ(text.has_value(), c.written);
        if (text) {
            // Being written is not enough: the text must also match what the plan gives under that
            // phase.
            EXPECT_EQ(*text, testing::journalText(plan, c.phase));
        }
    }
}

}  // namespace
}  // namespace tolvarine
