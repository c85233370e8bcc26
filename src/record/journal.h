#pragma once
// The journal: one record, the current transaction and its latest phase, directly under the root.

#include <cstdint>

#include "core/command.h"
#include "core/installation.h"
#include "core/outcome.h"
#include "record/atomic_file.h"
#include "record/plan.h"

namespace tolvarine {

/// Every write of the journal: `plan` stored at `next`, atomically, as `by` writes it. Refused,
/// nothing written, unless the phase table lets `by` journal `next` over the plan's phase
/// (mayJournal) and the record reads back as written (serializeJournal). Done, the plan's phase is
/// `next`; failed (IoFailed at JournalWrite, about the journal), the plan keeps the phase that the
/// journal still holds and `failed` names the step of the write that did not land.
Outcome advanceJournal(const Installation& installation, Plan& plan, Phase next,
                       const Command& by, WriteStep& failed);

/// The same, for a caller that needs no step.
Outcome advanceJournal(const Installation& installation, Plan& plan, Phase next,
                       const Command& by);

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
Result<void> adoptTemporaryJournal(const Installation& installation);

}  // namespace tolvarine
