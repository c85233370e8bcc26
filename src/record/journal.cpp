#include "record/journal.h"

#include <optional>
#include <string>

#include "platform/system.h"
#include "record/atomic_file.h"
#include "record/record_reader.h"
#include "record/record_writer.h"

namespace tolvarine {
namespace {

// A leftover temporary file is trusted only as the helper itself leaves it: a plain file at its
// own name, never a link to something else, and a whole record. A file cut short inside its last
// line may still parse, but then its phase is no phase word (none is the start of another).
bool readTemporaryJournal(const Installation& installation, Plan& plan) {
    System& sys = installation.system();
    const Path temporary = installation.temporaryJournalPath();
    const Attributes attributes = sys.queryAttributes(temporary);
    if (attributes.presence != Presence::Present || attributes.directory ||
        attributes.reparsePoint)
        return false;
    const FileInfo info = sys.queryFile(temporary);
    return info.presence == Presence::Present && info.regular &&
           parsePlan(sys, temporary, plan, ParseMode::Journal) && plan.phase.has_value();
}

}  // namespace

Outcome advanceJournal(const Installation& installation, Plan& plan, Phase next,
                       const Command& by, WriteStep& failed) {
    const Path journal = installation.journalPath();
    failed = WriteStep::Record;
    if (!mayJournal(plan.phase, next, by))
        return Outcome::at(ExitCode::IoFailed, Step::JournalWrite).about(journal);
    Plan written = plan;
    written.phase = next;
    const std::optional<std::string> text = serializeJournal(written);
    if (!text) return Outcome::at(ExitCode::IoFailed, Step::JournalWrite).about(journal);
    if (const Result<void> io = writeFileAtomically(installation.system(), journal, *text, failed);
        !io)
        return Outcome::failed(ExitCode::IoFailed, Step::JournalWrite, io).about(journal);
    plan.phase = next;
    return Outcome::done();
}

Outcome advanceJournal(const Installation& installation, Plan& plan, Phase next,
                       const Command& by) {
    WriteStep failed{};
    return advanceJournal(installation, plan, next, by, failed);
}

bool JournalReading::mayLeadToWrites() const {
    return kind == Kind::Parsed && (temporary || (plan.phase && isUnfinishedPhase(*plan.phase)));
}

JournalReading readJournal(const Installation& installation) {
    JournalReading reading;
    const Path journal = installation.journalPath();
    if (installation.system().queryAttributes(journal).presence != Presence::Missing) {
        const bool parsed =
            parsePlan(installation.system(), journal, reading.plan, ParseMode::Journal);
        reading.kind = parsed ? JournalReading::Kind::Parsed : JournalReading::Kind::Corrupt;
    } else if (readTemporaryJournal(installation, reading.plan)) {
        reading.kind = JournalReading::Kind::Parsed;
        reading.temporary = true;
    } else {
        reading.plan = Plan{};
    }
    return reading;
}

Result<void> adoptTemporaryJournal(const Installation& installation) {
    return replaceDurably(installation.system(), installation.temporaryJournalPath(),
                          installation.journalPath());
}

}  // namespace tolvarine
