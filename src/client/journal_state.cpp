#include "client/journal_state.h"

#include <utility>

#include "platform/system.h"
#include "record/journal.h"

namespace tolvarine::client {

// The helper's own reading, so that an application sees the journal the helper will act on (one
// left only in its temporary file included). The helper takes a query that fails for another
// reason than absence for a journal that does not parse; a reader that changes nothing can say
// that it does not know.
JournalPresence readJournal(const Path& root, Plan& plan) {
    if (system().queryAttributes(journalPath(root)).presence == Presence::Failed)
        return JournalPresence::Unknown;
    JournalReading reading = tolvarine::readJournal(root);
    switch (reading.kind) {
        case JournalReading::Kind::Missing: return JournalPresence::None;
        case JournalReading::Kind::Corrupt: return JournalPresence::Corrupt;
        case JournalReading::Kind::Parsed: break;
    }
    plan = std::move(reading.plan);
    return JournalPresence::Readable;
}

bool isPhaseWord(std::string_view phase) {
    return isUnfinishedPhase(phase) || phase == phase::Confirmed || phase == phase::RolledBack;
}

}  // namespace tolvarine::client
