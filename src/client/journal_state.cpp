#include "client/journal_state.h"

#include "platform/system.h"
#include "record/journal.h"
#include "record/record_reader.h"

namespace tolvarine::client {

JournalPresence readJournal(const Path& root, Plan& plan) {
    const Path path = journalPath(root);
    switch (system().queryAttributes(path).presence) {
        case Presence::Missing: return JournalPresence::None;
        case Presence::Failed: return JournalPresence::Unknown;
        case Presence::Present: break;
    }
    Plan read;
    if (!parsePlan(path, read, ParseMode::Journal)) return JournalPresence::Corrupt;
    plan = std::move(read);
    return JournalPresence::Readable;
}

}  // namespace tolvarine::client
