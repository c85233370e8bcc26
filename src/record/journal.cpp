#include "record/journal.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "platform/path_text.h"
#include "platform/system.h"
#include "record/atomic_file.h"
#include "record/record_reader.h"
#include "record/record_writer.h"

namespace tolvarine {
namespace {

constexpr std::array<std::string_view, 6> UnfinishedPhases{
    phase::Prepared,       phase::CurrentMovedToPrevious, phase::StagedMovedToCurrent,
    phase::AwaitingBootOk, phase::BootAttemptActive,      phase::RollingBack};

// A leftover temporary file is trusted only as the helper itself leaves it: a plain file at its
// own name, never a link to something else, and a whole record. A file cut short inside its last
// line may still parse, but then its phase is no phase word (none is the start of another).
bool readTemporaryJournal(const Path& root, Plan& plan) {
    const Path temporary = temporaryPathFor(journalPath(root));
    const Attributes attributes = system().queryAttributes(temporary);
    if (attributes.presence != Presence::Present || attributes.directory ||
        attributes.reparsePoint)
        return false;
    const FileInfo info = system().queryFile(temporary);
    return info.presence == Presence::Present && info.regular &&
           parsePlan(temporary, plan, ParseMode::Journal) &&
           (isUnfinishedPhase(plan.phase) || plan.phase == phase::Confirmed ||
            plan.phase == phase::RolledBack);
}

}  // namespace

Path journalPath(const Path& root) { return joinPath(root, pathFromAscii(JournalFileName)); }

bool writeJournal(const Path& root, const Plan& plan, std::string_view phase, WriteStep& failed) {
    const std::optional<std::string> text = serializeJournal(plan, phase);
    failed = WriteStep::Record;
    return text && writeFileAtomically(journalPath(root), *text, failed);
}

bool writeJournal(const Path& root, const Plan& plan, std::string_view phase) {
    WriteStep failed{};
    return writeJournal(root, plan, phase, failed);
}

bool isUnfinishedPhase(std::string_view phase) {
    return std::find(UnfinishedPhases.begin(), UnfinishedPhases.end(), phase) !=
           UnfinishedPhases.end();
}

bool JournalReading::mayLeadToWrites() const {
    return kind == Kind::Parsed && (temporary || isUnfinishedPhase(plan.phase));
}

JournalReading readJournal(const Path& root) {
    JournalReading reading;
    const Path journal = journalPath(root);
    if (system().queryAttributes(journal).presence == Presence::Missing) {
        if (!readTemporaryJournal(root, reading.plan)) {
            reading.plan = Plan{};
            return reading;
        }
        reading.kind = JournalReading::Kind::Parsed;
        reading.temporary = true;
        return reading;
    }
    const bool parsed = parsePlan(journal, reading.plan, ParseMode::Journal);
    reading.kind = parsed ? JournalReading::Kind::Parsed : JournalReading::Kind::Corrupt;
    return reading;
}

bool adoptTemporaryJournal(const Path& root) {
    const Path journal = journalPath(root);
    return replaceDurably(temporaryPathFor(journal), journal);
}

}  // namespace tolvarine
