#include "record/journal.h"

#include "platform/path_text.h"
#include "record/atomic_file.h"
#include "record/record_writer.h"

namespace tolvarine {

Path journalPath(const Path& root) { return joinPath(root, pathFromAscii(JournalFileName)); }

bool writeJournal(const Path& root, const Plan& plan, std::string_view phase) {
    return writeFileAtomically(journalPath(root), serializePlan(plan, phase));
}

}  // namespace tolvarine
