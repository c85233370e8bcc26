#pragma once
// The journal: one record, the current transaction and its latest phase, directly under the root.

#include <cstdint>

#include "core/installation.h"
#include "core/outcome.h"
#include "record/atomic_file.h"
#include "record/plan.h"

namespace tolvarine {

/// Stores `plan`, at its phase, as the journal, atomically. Done when the journal now holds
/// exactly serializePlan(plan); IoFailed at JournalWrite otherwise, with nothing written when the
/// record would not read back as written (serializeJournal).
Outcome writeJournal(const Installation& installation, const Plan& plan);

/// writeJournal that also says, when it fails, which step of the write failed.
Outcome writeJournal(const Installation& installation, const Plan& plan, WriteStep& failed);

/// Journals the plan at `next`: done, the plan's phase is `next`; failed, the plan keeps the phase
/// that the journal still holds.
Outcome advanceJournal(const Installation& installation, Plan& plan, Phase next);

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
JournalReading readJournal(const Installation& installation);

/// Puts the temporary journal in the journal's place with a durable rename.
IoResult adoptTemporaryJournal(const Installation& installation);

}  // namespace tolvarine
