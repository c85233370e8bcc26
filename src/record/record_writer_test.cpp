#include "record/record_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record/record_reader.h"
#include "support/example_records.h"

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
    plan.phase = "prepared-by-someone-else";
    plan.items = {
        {"core.pak", "staging/42/core.pak",
         "9f2c4e6a8b0d1f3e5a7c9b1d3f5e7a9c0b2d4f6e8a1c3e5b7d9f0a2c4e6b8d01", 183500800},
        {"things.pak", "staging/42/things.pak",
         "1a3c5e7f9b2d4f6a8c0e1b3d5f7a9c2e4b6d8f0a1c3e5f7b9d2a4c6e8f0b1d3e", 52428800},
        {"media.pak", "staging/42/media.pak",
         "7e1d2c3b4a5968778695a4b3c2d1e0f0e1d2c3b4a59687a6b5c4d3e2f1001122", 734003200},
        {"release.manifest.json", "staging/42/release.manifest.json",
         "d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5", 2048},
        {"release.manifest.sig", "staging/42/release.manifest.sig",
         "5b8e1f4a7d0c3e6b9f2a5d8c1e4b7f0a3d6c9e2b5f8a1d4c7e0b3f6a9d2c5e8b", 512},
    };
    plan.bootPid = 5128;
    plan.bootCreated = 133624800051234567u;
    plan.bootDeadline = 1718006527;
    plan.bootImage = "C:\\Apps\\Example\\app.exe";
    return plan;
}

constexpr std::string_view kPhaseWords[] = {
    phase::Prepared,
    phase::CurrentMovedToPrevious,
    phase::StagedMovedToCurrent,
    phase::AwaitingBootOk,
    phase::BootAttemptActive,
    phase::Confirmed,
    phase::RollingBack,
    phase::RolledBack,
};

bool parseText(const std::string& text, Plan& plan, ParseMode mode) {
    std::vector<std::string> lines;
    return splitRecordLines(text, lines) && parsePlanLines(lines, plan, mode);
}

TEST(RecordWriter, WritesTheExampleJournal) {
    EXPECT_EQ(serializePlan(examplePlan(), phase::BootAttemptActive), kExampleJournal);
}

TEST(RecordWriter, OtherPhasesEndTheItemsWithThePhaseLine) {
    const std::string nine = kExampleJournal.substr(0, kExampleJournal.find("bootPid="));
    EXPECT_EQ(serializePlan(examplePlan(), phase::AwaitingBootOk),
              nine + "phase=awaiting_boot_ok\n");
}

TEST(RecordWriter, EveryPhaseReadsBackAsTheSamePlan) {
    for (const std::string_view word : kPhaseWords) {
        SCOPED_TRACE(word);
        const std::string text = serializePlan(examplePlan(), word);
        Plan expected = examplePlan();
        expected.phase = word;
        if (word != phase::BootAttemptActive) {
            expected.bootPid = expected.bootCreated = expected.bootDeadline = 0;
            expected.bootImage.clear();
        }
        Plan journal;
        ASSERT_TRUE(parseText(text, journal, ParseMode::Journal));
        EXPECT_EQ(journal, expected);
        Plan planFile;
        EXPECT_FALSE(parseText(text, planFile, ParseMode::PlanFile));
    }
}

// The writer uses its own key order, LF line ends and plain numbers, and drops `state` lines.
TEST(RecordWriter, NormalisesWhatTheReaderAccepted) {
    const std::string nine = kExampleJournal.substr(0, kExampleJournal.find("bootPid="));
    std::string source = "phase=prepared\r\nstate=x\r\n" + nine;
    source.replace(source.find("previousSequence=41"), 19, "previousSequence=0");
    source.replace(source.find("nextSequence=42"), 15, "nextSequence=007");
    source.replace(source.find("|512\n"), 5, "|0512|\r\n");
    std::string expected = nine + "phase=prepared\n";
    expected.replace(expected.find("previousSequence=41"), 19, "previousSequence=0");
    expected.replace(expected.find("nextSequence=42"), 15, "nextSequence=7");
    Plan plan;
    ASSERT_TRUE(parseText(source, plan, ParseMode::Journal));
    EXPECT_EQ(serializePlan(plan, phase::Prepared), expected);
}

}  // namespace
}  // namespace tolvarine
