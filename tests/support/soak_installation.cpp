/*
 * Drives one temporary installation through successive releases and reports what is on disk
 * afterwards. Content is a pure function of release number and item index, so staging writes it
 * and the later checks recompute it for comparison, with no record kept of what was staged. The
 * journal, sequence file, trace and backup directory are read afresh from disk at each call. Apart
 * from the root and the application path the object holds no state, which is why its methods are
 * const although several change files.
 */
#include "support/soak_installation.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/installation.h"
#include "core/trace.h"
#include "platform/path_text.h"
#include "record/journal.h"
#include "record/plan.h"
#include "record/sequence_file.h"
#include "safety/verification.h"
#include "support/release_fixture.h"
#include "transaction/restore.h"

namespace fs = std::filesystem;

namespace tolvarine::testing {
namespace {

std::string stagedPath(std::uint64_t sequence, std::size_t item) {
    return "staging/" + std::to_string(sequence) + "/" + std::string(ExpectedItemNames[item]);
}

std::vector<std::string> textLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // Text after the last newline is dropped: for "a=1", a newline and "b=2" the result holds just
    // "a=1", so an unfinished last line is not taken for a whole one.
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// Digits only; anything else is no number.
std::uint64_t number(const std::string& text) {
    // Checked first because std::stoull alone would skip leading blanks, accept a sign and stop at
    // the first odd character, reading "12x" as 12.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        return 0;
    return std::stoull(text);
}

std::string utf8Name(const fs::path& name) {
    const std::u8string text = name.generic_u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

std::string releaseContent(std::uint64_t sequence, std::size_t item) {
    const std::string line =
        "release " + std::to_string(sequence) + " " + std::string(ExpectedItemNames[item]) + "\n";
    std::string out;
    // The line is repeated 1 to 11 times. For item 0, release 1 gives 7 % 11 = 7, so 8 lines, and
    // release 2 gives 14 % 11 = 3, so 4 lines. Releases 12 and 23 both get 8 lines of equal
    // length, but the number in the text still tells them apart.
    for (std::uint64_t i = 0; i <= (sequence * 7 + item * 3) % 11; ++i) out += line;
    return out;
}

SoakInstallation::SoakInstallation(std::uint64_t first) {
    for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i)
        writeBytes(dir_ / ExpectedItemNames[i], releaseContent(first, i));
    const Path sample = siblingExecutable("tolvarine-example-app");
    // copy_file creates no parent directories, so "bin" has to exist before the copy.
    makeDirectories(dir_ / "bin");
    application_ = joinPath(dir_ / "bin", fs::path(sample).filename().native());
    std::error_code ec;
    fs::copy_file(sample, application_, ec);
}

Path SoakInstallation::planPath() const { return dir_ / "update.plan"; }

void SoakInstallation::stage(std::uint64_t next, std::string_view transactionId) const {
    Plan plan;
    // `next` must be at least 1, since 0 would wrap around in the unsigned subtraction.
    plan.previousSequence = next - 1;
    plan.nextSequence = next;
    plan.transactionId = std::string(transactionId);
    for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i) {
        PlanItem item{std::string(ExpectedItemNames[i]), stagedPath(next, i), "",
                      releaseContent(next, i).size()};
        // The plan keeps the path relative to the root, so it is joined to the root here. The file
        // must be written before it is hashed.
        writeBytes(dir_ / item.stagedPath, releaseContent(next, i));
        (void)sha256File(realSystem(), dir_ / item.stagedPath, item.sha256);
        plan.items.push_back(std::move(item));
    }
    writeBytes(planPath(), planFileText(plan));
}

void SoakInstallation::tidy() const {
    removeTestTree(dir_ / "staging");
    std::error_code ec;
    fs::remove(dir_ / TraceFileName, ec);
}

std::optional<std::uint64_t> SoakInstallation::installedRelease(
    const std::vector<std::uint64_t>& candidates) const {
    for (const std::uint64_t sequence : candidates) {
        // One differing item rules a candidate out, so an installation holding a mix of releases 4
        // and 5 matches neither and yields nothing.
        bool all = true;
        for (std::size_t i = 0; i < ExpectedItemNames.size() && all; ++i)
            all = readBytes(dir_ / ExpectedItemNames[i]) == releaseContent(sequence, i);
        if (all) return sequence;
    }
    return std::nullopt;
}

std::string SoakInstallation::describeInstalled(
    const std::vector<std::uint64_t>& candidates) const {
    std::string out;
    for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i) {
        const Path file = dir_ / ExpectedItemNames[i];
        const std::string bytes = readBytes(file);
        // This is the fallback text; a matching candidate below replaces it.
        std::string holds = exists(file) ? std::to_string(bytes.size()) + " unknown bytes"
                                         : std::string("missing");
        for (const std::uint64_t sequence : candidates)
            if (exists(file) && bytes == releaseContent(sequence, i))
                holds = "release " + std::to_string(sequence);
        out += std::string(ExpectedItemNames[i]) + ": " + holds + "\n";
    }
    return out;
}

JournalSummary SoakInstallation::journal() const {
    JournalSummary summary;
    const Path file = Installation(root(), realSystem()).journalPath();
    // Kept apart from the parsed fields, so an empty journal file counts as present with an empty
    // phase and zero sequences.
    summary.present = exists(file);
    for (const std::string& line : textLines(readBytes(file))) {
        // The split is at the first '=', so a value may contain more of them. A line without one
        // becomes a key with an empty value, and a repeated key keeps its last value.
        const std::size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        if (key == "phase") summary.phase = value;
        if (key == "transactionId") summary.transactionId = value;
        if (key == "previousSequence") summary.previousSequence = number(value);
        if (key == "nextSequence") summary.nextSequence = number(value);
    }
    return summary;
}

std::optional<std::string> SoakInstallation::committedSequence() const {
    const Path file = dir_ / SequenceFileName;
    if (!exists(file)) return std::nullopt;
    // The bytes are returned unparsed: an empty file gives an empty string, distinct from the
    // nullopt of a missing one.
    return readBytes(file);
}

std::string SoakInstallation::trace() const { return readBytes(dir_ / TraceFileName); }

Path SoakInstallation::previousDirectory() const { return dir_ / PreviousDirectoryName; }

std::vector<std::string> SoakInstallation::backupFiles() const {
    std::vector<std::string> files;
    std::error_code ec;
    const fs::path top(previousDirectory());
    // When the backup directory is missing, ec is set at construction and the list stays empty.
    // Directories are not listed, so an empty one does not show up here.
    for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory(ec)) files.push_back(utf8Name(fs::relative(it->path(), top, ec)));
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> SoakInstallation::transactionDirectories() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(previousDirectory()), ec), end; !ec && it != end;
         it.increment(ec))
        if (it->is_directory(ec)) names.push_back(utf8Name(it->path().filename()));
    // Directory iteration has no specified order; sorting makes the result comparable with an
    // expected list.
    std::sort(names.begin(), names.end());
    return names;
}

void SoakInstallation::clearBackups() const {
    std::error_code ec;
    // Goes through the top-level entries, files as well as directories, and leaves the backup
    // directory itself in place.
    for (fs::directory_iterator it(fs::path(previousDirectory()), ec), end; !ec && it != end;
         it.increment(ec))
        removeTestTree(it->path().native());
}

}  // namespace tolvarine::testing
