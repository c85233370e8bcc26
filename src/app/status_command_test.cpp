/*
 * Calls statusCommand directly over the real System and checks the exit code together with both
 * texts. The tests cover which words are taken, the repair with and without something in its way,
 * and roots that are refused. The same two strings serve several calls in a row, so the checks for
 * empty text also show that a call clears what the one before left.
 */
#include "app/status_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/version_report.h"
#include "record/phase.h"
#include "support/files.h"
#include "support/json.h"
#include "support/release_fixture.h"

namespace tolvarine {
namespace {

using testing::native;
using testing::ReleaseFixture;

TEST(StatusCommand, TakesTheRootAndOptionallyJsonOrTheVersionAlone) {
    ReleaseFixture f;
    // A journal in this phase makes the state code 6, so the test can tell a returned state from a
    // plain success.
    f.writeJournal(phase::Prepared);
    std::string out, err;
    EXPECT_EQ(statusCommand({native("--root"), f.root()}, out, err, realSystem()), 6);
    // With start position 0, rfind can match only at the very beginning, so this is a prefix test.
    EXPECT_EQ(out.rfind("state: 6 IoFailed\n", 0), 0u);
    EXPECT_EQ(err, "");
    EXPECT_EQ(
        statusCommand({native("--json"), native("--root"), f.root()}, out, err, realSystem()), 6);
    EXPECT_TRUE(testing::parseJson(out));
    EXPECT_EQ(err, "");
    // Where a root is given it is a valid one, so the refusal comes from the words: a missing or
    // empty value, a repeated option, an unknown one, two that exclude each other, or --version in
    // company.
    const std::vector<std::vector<NativeString>> refused{
        {},
        {native("--json")},
        {native("--root")},
        {native("--root"), native("")},
        {native("--root"), f.root(), native("--json"), native("--json")},
        {native("--root"), f.root(), native("--root"), f.root()},
        {native("--root"), f.root(), native("--verbose")},
        {native("--root"), f.root(), native("--json"), native("--set-journal-aside")},
        {native("--version"), native("--root"), f.root()},
    };
    for (const auto& words : refused) {
        // On the first round out still holds the JSON report from above, so it has to be cleared
        // even when the words are refused.
        EXPECT_EQ(statusCommand(words, out, err, realSystem()), 2) << words.size();
        EXPECT_EQ(out, "");
        EXPECT_EQ(err,
                  "usage: tolvarine-status --root DIR [--json | --set-journal-aside] | --version\n")
            << words.size();
    }
    EXPECT_EQ(statusCommand({native("--version")}, out, err, realSystem()), 0);
    EXPECT_EQ(out, versionReport(realSystem(), helperBesideThisProgram(realSystem())));
    EXPECT_EQ(err, "");
}

TEST(StatusCommand, SetsACorruptJournalAsideOrSaysWhyNot) {
    ReleaseFixture f;
    const std::vector<NativeString> repair{native("--set-journal-aside"), native("--root"),
                                           f.root()};
    std::string out, err;
    // Nothing has damaged the journal yet, so there is nothing to repair, and that counts as
    // success.
    EXPECT_EQ(statusCommand(repair, out, err, realSystem()), 0);
    EXPECT_EQ(out.rfind("nothing set aside: journal: the helper does not refuse it", 0), 0u);
    testing::writeBytes(f.installation().journalPath(), "garbage\n");
    // A backup left beside the unreadable journal has to stop the repair with 10, CorruptJournal,
    // and the reason must name the file.
    testing::writeBytes(f.backupPath(0), "old");
    EXPECT_EQ(statusCommand(repair, out, err, realSystem()), 10);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("4f9a0c2e7b1d4e8fa3c65b7d9e0f1a2b/core.pak"), std::string::npos) << err;
    // With the backups gone the same words succeed, which shows that they were the obstacle.
    testing::removePlainTree(f / ".tolvarine-previous");
    EXPECT_EQ(statusCommand(repair, out, err, realSystem()), 0);
    EXPECT_EQ(out.rfind("journal set aside as .tolvarine-update.journal.corrupt-", 0), 0u) << out;
    EXPECT_EQ(err, "");
    // The renamed journal no longer counts as one, so the state is back to 0.
    EXPECT_EQ(statusCommand({native("--root"), f.root()}, out, err, realSystem()), 0);
}

// A root the helper would refuse is an error, never an empty installation.
TEST(StatusCommand, ARootTheHelperRefusesIsAnError) {
    ReleaseFixture f;
    // The relative root fails isAbsolutePath; the other two are absolute and fail validateRoot,
    // hence the different reasons.
    const struct {
        const char* what;
        Path root;
        std::string reason;
    } cases[] = {
        {"relative", native("installation"), "is not an absolute path"},
        {"missing", f / "missing", "is no directory the helper accepts"},
        {"a file", f / "core.pak", "is no directory the helper accepts"},
    };
    for (const auto& c : cases) {
        std::string out, err;
        // Asking for JSON changes nothing in a refusal: the reason stays plain text in err, and
        // out stays empty.
        for (const bool json : {false, true}) {
            std::vector<NativeString> words{native("--root"), c.root};
            if (json) words.push_back(native("--json"));
            EXPECT_EQ(statusCommand(words, out, err, realSystem()), 3) << c.what;
            EXPECT_EQ(out, "") << c.what;
            EXPECT_NE(err.find(c.reason), std::string::npos) << c.what << ": " << err;
        }
    }
}

}  // namespace
}  // namespace tolvarine
