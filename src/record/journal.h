#pragma once
// The journal: one record, the current transaction and its latest phase, directly under the root.

#include <cstdint>
#include <string_view>

#include "platform/native.h"
#include "record/atomic_file.h"
#include "record/plan.h"

namespace tolvarine {

/// The journal's file name.
inline constexpr std::string_view JournalFileName = ".tolvarine-update.journal";

/// The root joined with JournalFileName.
Path journalPath(const Path& root);

/// Stores `plan` with `phase` as the journal, atomically. True when the journal now holds exactly
/// serializePlan(plan, phase); false, with nothing written, when the record would not read back as
/// written (serializeJournal).
bool writeJournal(const Path& root, const Plan& plan, std::string_view phase);

/// writeJournal that also says, when it answers false, which step failed.
bool writeJournal(const Path& root, const Plan& plan, std::string_view phase, WriteStep& failed);

/// True for the six phases of a transaction neither committed nor fully rolled back.
bool isUnfinishedPhase(std::string_view phase);

/// What the journal held when it was read; reading changes nothing.
struct JournalReading {
    enum class Kind : std::uint8_t {
        /// Nothing at the journal path, and no temporary journal that parses.
        Missing,
        /// An entry at the journal path that does not parse as a journal.
        Corrupt,
        /// `plan` holds the journal, its phase word unchecked.
        Parsed,
    };
    Kind kind = Kind::Missing;
    /// Found only in the journal's temporary file: a replacing rename that a volume without a
    /// metadata log makes a deletion and a rename, cut between the two.
    bool temporary = false;
    Plan plan;

    /// Parsed, and in an unfinished phase or only in the temporary file: acting on it writes.
    bool mayLeadToWrites() const;
};

/// Reads the journal. Only a definite "not found" means none: an entry whose query fails for
/// another reason is read, and then does not parse. With no journal, its temporary file counts
/// when it is a regular file, not itself a link, that parses as a journal with a phase word.
JournalReading readJournal(const Path& root);

/// Puts the temporary journal in the journal's place with a durable rename.
bool adoptTemporaryJournal(const Path& root);

}  // namespace tolvarine
