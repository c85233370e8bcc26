// apply, run as the real executable, on an installation that someone has tampered with: links
// planted where the helper reads or writes, and plans that point the helper at its own files or at
// unsafe names. Each must be refused or handled with nothing written outside the root and the old
// release intact once recover has run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "core/trace.h"
#include "platform/system.h"
#include "record/journal.h"
#include "support/files.h"
#include "support/release_fixture.h"
#include "transaction/restore.h"

namespace tolvarine::testing {
namespace {

namespace fs = std::filesystem;

/// Every entry under a directory with its bytes ("<dir>" for a directory, "<link>" for a link).
using Tree = std::map<std::string, std::string>;

Tree treeOf(const Path& dir) {
    Tree tree;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(fs::path(dir), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().lexically_relative(fs::path(dir)).generic_string();
        if (it->is_symlink(ec)) tree[name] = "<link>";
        else if (it->is_directory(ec)) tree[name] = "<dir>";
        else tree[name] = readBytes(it->path().native());
    }
    return tree;
}

std::string digestOf(std::string_view bytes) {
    const std::unique_ptr<Sha256> hash = realSystem().createSha256();
    unsigned char digest[32];
    if (!hash ||
        !hash->update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) ||
        !hash->finish(digest))
        return {};
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : digest) text.append({hex[b >> 4], hex[b & 15]});
    return text;
}

// Moves `inside` (a file or directory of the fixture) to `outside` and plants a link to it.
bool replaceWithLink(const Path& inside, const Path& outside, bool directory) {
    std::error_code ec;
    fs::rename(fs::path(inside), fs::path(outside), ec);
    return !ec && makeSymlink(outside, inside, directory);
}

// Points item `i` of the plan at `stagedPath` holding `content` (which the plan then describes).
void stageAt(ReleaseFixture& f, std::size_t i, const std::string& stagedPath,
             const std::string& content) {
    PlanItem& item = f.plan().items[i];
    item.stagedPath = stagedPath;
    item.sha256 = digestOf(content);
    item.size = content.size();
    f.writePlan();
}

std::string backupRelative(const ReleaseFixture& f, std::size_t i) {
    return std::string(PreviousDirectoryName) + "/" + f.plan().transactionId + "/" +
           std::string(ExpectedItemNames[i]);
}

struct HostileCase {
    const char* name;
    /// Plants the tampering; false when the system refuses to make the link it needs.
    std::function<bool(ReleaseFixture&, const TempDir& outside)> plant;
    /// What apply may answer.
    std::vector<int> answers;
    /// What the recover that follows answers.
    int recovered = 0;
};

const std::vector<HostileCase>& hostileCases() {
    static const std::vector<HostileCase> cases{
        {"LinkAtStagedFile",
         [](ReleaseFixture& f, const TempDir& out) {
             return replaceWithLink(f.stagedPath(0), out / "core.pak", false);
         },
         {5}},
        {"LinkAtStagedDirectory",
         [](ReleaseFixture& f, const TempDir& out) {
             return replaceWithLink(f / "staging/42", out / "42", true);
         },
         {5}},
        {"LinkAtPlan",
         [](ReleaseFixture& f, const TempDir& out) {
             return replaceWithLink(f.planPath(), out / "update.plan", false);
         },
         {3}},
        {"LinkAtInstalledFile",
         [](ReleaseFixture& f, const TempDir& out) {
             return replaceWithLink(f.installedPath(0), out / "core.pak", false);
         },
         {3}},
        {"LinkAtTransactionBackupDirectory",
         [](ReleaseFixture& f, const TempDir& out) {
             makeDirectories(f / PreviousDirectoryName);
             return makeSymlink(
                 out.path(),
                 f / (std::string(PreviousDirectoryName) + "/" + f.plan().transactionId), true);
         },
         // apply removes the planted link, as a link, with the other leftovers, and installs.
         {0, 3, 6}},
        {"LinkAtBackupDirectory",
         [](ReleaseFixture& f, const TempDir& out) {
             return makeSymlink(out.path(), f / PreviousDirectoryName, true);
         },
         {3, 6}},
        {"LinkAtTraceLog",
         [](ReleaseFixture& f, const TempDir& out) {
             writeBytes(out / "log.txt", "outside\n");
             return makeSymlink(out / "log.txt", f / TraceFileName, false);
         },
         {0}},
        {"LinkAtJournalTemporary",
         [](ReleaseFixture& f, const TempDir& out) {
             writeBytes(out / "journal.txt", "outside\n");
             return makeSymlink(out / "journal.txt",
                                f / (std::string(JournalFileName) + ".tmp"), false);
         },
         {0, 6}},
        {"LinkAtJournal",
         [](ReleaseFixture& f, const TempDir& out) {
             writeBytes(out / "journal.txt", "outside\n");
             return makeSymlink(out / "journal.txt", f / JournalFileName, false);
         },
         {10},
         10},
        {"PlanStagesTheJournal",
         [](ReleaseFixture& f, const TempDir&) {
             f.writeJournal("rolled_back");
             stageAt(f, 0, std::string(JournalFileName), f.journal());
             return true;
         },
         {5}},
        {"PlanStagesTheTraceLog",
         [](ReleaseFixture& f, const TempDir&) {
             // The log as verification will see it: recover's line comes first.
             writeBytes(f / TraceFileName, "earlier line\r\n");
             stageAt(f, 0, std::string(TraceFileName),
                     "earlier line\r\nrecover: no journal, Ok\r\n");
             return true;
         },
         {5}},
        {"PlanStagesABackup",
         [](ReleaseFixture& f, const TempDir&) {
             // things.pak staged where core.pak's backup goes: the move of the installed
             // core.pak would replace it, and the old core.pak would be installed as things.pak.
             writeBytes(f.backupPath(0), ReleaseFixture::newContent(1));
             stageAt(f, 1, backupRelative(f, 0), ReleaseFixture::newContent(1));
             return true;
         },
         {5}},
        {"PlanStagesItsOwnBackup",
         [](ReleaseFixture& f, const TempDir&) {
             writeBytes(f.backupPath(0), ReleaseFixture::newContent(0));
             stageAt(f, 0, backupRelative(f, 0), ReleaseFixture::newContent(0));
             return true;
         },
         {5}},
        {"StagedPathWithDotDot",
         [](ReleaseFixture& f, const TempDir&) {
             stageAt(f, 0, "staging/../staging/42/core.pak", ReleaseFixture::newContent(0));
             return true;
         },
         {5}},
        {"StagedPathWithDrive",
         [](ReleaseFixture& f, const TempDir&) {
             stageAt(f, 0, "C:staging/42/core.pak", ReleaseFixture::newContent(0));
             return true;
         },
         {5}},
        {"StagedPathWithStream",
         [](ReleaseFixture& f, const TempDir&) {
             stageAt(f, 0, "staging/42/core.pak:ads", ReleaseFixture::newContent(0));
             return true;
         },
         {5}},
        {"StagedPathWithBackslash",
         [](ReleaseFixture& f, const TempDir&) {
             stageAt(f, 0, "staging\\42\\core.pak", ReleaseFixture::newContent(0));
             return true;
         },
         {5}},
    };
    return cases;
}

int runApply(const ReleaseFixture& f) {
    return runHelper({native("apply"), native("--root"), f.root(), native("--plan"), f.planPath(),
                      native("--wait-pid"), native(std::to_string(UnusedPid)),
                      native("--timeout-ms"), native("1000")});
}

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileTree : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileTree, NothingOutsideIsWrittenAndNothingIsLost) {
    const HostileCase& c = GetParam();
    ReleaseFixture f;
    TempDir outside;
    if (!c.plant(f, outside)) GTEST_SKIP() << "the system refuses this link";
    const Tree before = treeOf(outside.path());

    const int applied = runApply(f);
    EXPECT_NE(std::find(c.answers.begin(), c.answers.end(), applied), c.answers.end())
        << "apply answered " << applied;
    EXPECT_EQ(treeOf(outside.path()), before) << "apply wrote outside the root";

    EXPECT_EQ(runHelper({native("recover"), native("--root"), f.root()}), c.recovered);
    EXPECT_EQ(treeOf(outside.path()), before) << "recover wrote outside the root";
    EXPECT_TRUE(f.holdsOldRelease());
}

INSTANTIATE_TEST_SUITE_P(Tampered, HostileTree, ::testing::ValuesIn(hostileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvarine::testing
