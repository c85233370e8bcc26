#pragma once
// A signed release under the lock: the check before any change, and the trust change it brings,
// which waits in ".tolvarine-trust.pending" until the release is confirmed. The pending store
// belongs to the journal's transaction when its confirmedSequence is the journal's nextSequence:
// apply writes it only for a sequence above every confirmed one, so a store left by a release
// that never reached "prepared", or that was rolled back, never matches a confirmed journal.

#include <optional>
#include <string_view>

#include "core/command.h"
#include "core/installation.h"
#include "core/outcome.h"
#include "record/journal.h"
#include "record/plan.h"
#include "release/trust_sources.h"
#include "release/trust_store.h"

namespace tolvarine {

/// With trust loaded (loadReleaseTrust over `builtIn`): checkSignedRelease over the bytes of the
/// manifest and signature read while verifying; `confirmedStore` is then the store the release
/// makes trusted once confirmed. Done, `confirmedStore` none, when releases are unchecked. A
/// refusal (VerifyFailed at its step, or at TrustStore for trust that cannot be loaded) is traced.
/// Changes nothing.
Outcome acceptSignedRelease(const Installation& installation, const Plan& plan,
                            std::string_view manifest, std::string_view signature,
                            std::optional<TrustStore>& confirmedStore,
                            const BuiltInTrust& builtIn = builtInTrust());

/// Writes `confirmedStore` atomically to the pending path, before the release's first journal
/// write; done with nothing written for none. IoFailed at TrustStore, about the pending path,
/// when it cannot be written.
Outcome writePendingTrust(const Installation& installation,
                          const std::optional<TrustStore>& confirmedStore);

/// Whether a pending store waits for work that needs no transaction in flight: put in place
/// beside the "confirmed" journal it belongs to, removed beside any other final or no journal.
bool leavesTrustChange(const Installation& installation, const JournalReading& journal);

/// With the lock held, does the work leavesTrustChange sees on a fresh reading of the journal:
/// the store replaced by the pending one in one durable rename, or the pending one removed. A
/// pending store beside an unfinished transaction is left to it. A failure changes no answer: it
/// is traced in the name of `command`, and the next command tries again.
void settleTrustChange(const Installation& installation, const Command& command);

}  // namespace tolvarine
