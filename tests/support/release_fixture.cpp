/*
 * Lays out a small installation on disk and keeps a Plan in memory that describes its staged
 * release. The constructor writes the old files, stages and hashes the new ones, then writes the
 * plan file; the other methods derive paths, journals and further plans from that same Plan. A
 * change made through plan() therefore reaches the disk only when something is written again. The
 * free functions at the end produce the exact record and trace texts that tests compare with or
 * write.
 */
#include "support/release_fixture.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/trace.h"
#include "record/journal.h"
#include "record/record_writer.h"
#include "safety/verification.h"
#include "transaction/restore.h"

namespace fs = std::filesystem;

namespace tolvarine::testing {
namespace {

std::string repeated(std::string_view line, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += line;
    return out;
}

::testing::AssertionResult holdsRelease(const ReleaseFixture& f,
                                        std::string (*content)(std::size_t),
                                        std::string_view which) {
    // Stops at the first item that differs and names it. The expected contents are never empty, so
    // an empty file cannot pass.
    for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i) {
        if (readBytes(f.installedPath(i)) != content(i))
            return ::testing::AssertionFailure()
                   << ExpectedItemNames[i] << " does not hold the " << which << " release";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

ReleaseFixture::ReleaseFixture(std::string_view transactionId)
    : ReleaseFixture(transactionId, Path(), 0) {}

ReleaseFixture::ReleaseFixture(std::string_view transactionId, std::size_t rootLength)
    : ReleaseFixture(transactionId, Path(), rootLength) {}

ReleaseFixture::ReleaseFixture(std::string_view transactionId, const Path& parent)
    : ReleaseFixture(transactionId, parent, 0) {}

// The other constructors all end here, with an empty parent or a length of 0 for what was not
// asked. dir_ must stay declared before root_, which is initialised from its path.
ReleaseFixture::ReleaseFixture(std::string_view transactionId, const Path& parent,
                               std::size_t rootLength)
    : dir_(parent), root_(dir_.path()) {
    // One character per round is the separator. From 30 to 100: 40 'r' give 71, then 28 give 100.
    // A length of 0 never enters the loop, and a root one short of the length stays so, since a
    // separator needs a name after it.
    while (root_.size() + 1 < rootLength) {
        const std::size_t length = std::min<std::size_t>(40, rootLength - root_.size() - 1);
        root_ = (fs::path(root_) / std::string(length, 'r')).native();
    }
    makeDirectories(root_);
    // These numbers also appear as text in the "staging/42/" paths and in the old and new
    // contents; change them together.
    plan_.previousSequence = 41;
    plan_.nextSequence = 42;
    plan_.transactionId = std::string(transactionId);
    for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i) {
        const std::string name(ExpectedItemNames[i]);
        writeBytes(installedPath(i), oldContent(i));
        // The hash is left empty until the staged file exists, because it is taken from the bytes
        // on disk.
        PlanItem item{name, "staging/42/" + name, "", newContent(i).size()};
        writeBytes(*this / item.stagedPath, newContent(i));
        (void)sha256File(realSystem(), *this / item.stagedPath, item.sha256);
        plan_.items.push_back(std::move(item));
    }
    writePlan();
}

void ReleaseFixture::writePlan() const { writeBytes(planPath(), planFileText(plan_)); }

Path ReleaseFixture::stageAgain(std::string_view transactionId, std::string_view directory) const {
    // Works on a copy, so plan() and its plan file stay as they are. Hashes and sizes carry over
    // from plan_, which fits because the bytes written are newContent again.
    Plan plan = plan_;
    plan.transactionId = std::string(transactionId);
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        plan.items[i].stagedPath = "staging/" + std::string(directory) + "/" + plan.items[i].name;
        writeBytes(*this / plan.items[i].stagedPath, newContent(i));
    }
    const Path file = *this / (std::string(directory) + ".plan");
    writeBytes(file, planFileText(plan));
    return file;
}

void ReleaseFixture::stageManifest(std::string_view text) {
    // Item 3 is the manifest, so this index depends on the order of ExpectedItemNames. The file is
    // written before it is hashed, and the plan file comes last, once size and hash are both new.
    PlanItem& manifest = plan_.items[3];
    writeBytes(stagedPath(3), text);
    manifest.size = text.size();
    EXPECT_TRUE(sha256File(realSystem(), stagedPath(3), manifest.sha256));
    writePlan();
}

Path ReleaseFixture::writeExampleRelease() const {
    std::string release = "previous=" + std::to_string(plan_.previousSequence) +
                          "\nnext=" + std::to_string(plan_.nextSequence) + "\n";
    for (const PlanItem& item : plan_.items)
        release += item.name + "|" + item.stagedPath + "|" + item.sha256 + "|" +
                   std::to_string(item.size) + "\n";
    const Path file = *this / "release-42.txt";
    writeBytes(file, release);
    return file;
}

void ReleaseFixture::writeJournal(std::string_view phase) const {
    writeBytes(installation().journalPath(), journalText(plan_, phase));
}

std::string ReleaseFixture::journal() const { return readBytes(installation().journalPath()); }

std::string ReleaseFixture::trace() const { return readBytes(*this / TraceFileName); }

Path ReleaseFixture::operator/(std::string_view relative) const {
    fs::path p(root_);
    p /= fs::path(std::string(relative));
    // Gives the platform's own separators, so the text matches native paths. An absolute argument
    // would replace the root rather than be joined to it.
    return p.make_preferred().native();
}

std::vector<std::string> ReleaseFixture::traceLines() const {
    std::vector<std::string> lines;
    const std::string text = trace();
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        // Text after the last CR LF is dropped: "a\r\nb" yields only "a".
        if (end == std::string::npos) break;
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::string ReleaseFixture::oldContent(std::size_t i) {
    // Old and new lines are equally long, but item i has i + 1 of them here and i + 3 in
    // newContent, so the two releases differ in size for each item: 1 line against 3 for item 0.
    return repeated("old " + std::string(ExpectedItemNames[i]) + " of release 41\n", i + 1);
}

std::string ReleaseFixture::newContent(std::size_t i) {
    return repeated("new " + std::string(ExpectedItemNames[i]) + " of release 42\n", i + 3);
}

Path ReleaseFixture::installedPath(std::size_t i) const { return *this / ExpectedItemNames[i]; }

Path ReleaseFixture::stagedPath(std::size_t i) const {
    return *this / ("staging/42/" + std::string(ExpectedItemNames[i]));
}

Path ReleaseFixture::backupPath(std::size_t i) const {
    // Follows the transaction id that plan_ holds at the time of the call, so changing the id
    // moves the backup paths too.
    return installation().previousPathFor(plan_.transactionId, ExpectedItemNames[i]);
}

void ReleaseFixture::installNewRelease() const {
    for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i) {
        std::error_code ec;
        fs::create_directories(fs::path(backupPath(i)).parent_path(), ec);
        // The old file must leave first, or the second rename would replace it and no backup would
        // remain. Call this once: a second call would move the new files over the backups. Errors
        // are dropped, so check the result with holdsNewRelease.
        fs::rename(fs::path(installedPath(i)), fs::path(backupPath(i)), ec);
        fs::rename(fs::path(stagedPath(i)), fs::path(installedPath(i)), ec);
    }
}

::testing::AssertionResult ReleaseFixture::holdsOldRelease() const {
    return holdsRelease(*this, &ReleaseFixture::oldContent, "old");
}

::testing::AssertionResult ReleaseFixture::holdsNewRelease() const {
    return holdsRelease(*this, &ReleaseFixture::newContent, "new");
}

std::string planFileText(const Plan& plan) {
    Plan file = plan;
    // A phase sits in one of two fields, known or unknown, so both are cleared.
    file.phase.reset();
    file.unknownPhase.clear();
    return serializePlan(file);
}

Plan withPhase(Plan plan, std::string_view word) {
    plan.phase = phaseFromWord(word);
    // A known word sets phase and empties unknownPhase; any other word leaves phase empty and is
    // kept here, so that no stale value survives from the plan passed in.
    plan.unknownPhase = plan.phase ? std::string() : std::string(word);
    return plan;
}

std::string journalText(const Plan& plan, std::string_view word) {
    return serializePlan(withPhase(plan, word));
}

std::string traceText(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out.append(line).append("\r\n");
    return out;
}

}  // namespace tolvarine::testing
