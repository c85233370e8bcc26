#include "client/journal_state.h"

#include <utility>

#include "platform/system.h"
#include "record/journal.h"

namespace tolvarine::client {

// The helper's own reading, so that an application sees the journal the helper will act on (one
// left only in its temporary file included). The helper takes a query that fails for another
// reason than absence for a journal that does not parse; a reader that changes nothing can say
// that it does not know.
JournalPresence readJournal(const Installation& installation, Plan& plan) {
    if (installation.system().queryAttributes(installation.journalPath()).presence ==
        Presence::Failed)
        return JournalPresence::Unknown;
    JournalReading reading = tolvarine::readJournal(installation);
    switch (reading.kind) {
        case JournalReading::Kind::Missing: return JournalPresence::None;
        case JournalReading::Kind::Corrupt: return JournalPresence::Corrupt;
        case JournalReading::Kind::Parsed: break;
    }
    plan = std::move(reading.plan);
    return JournalPresence::Readable;
}

}  // namespace tolvarine::client
