#include "release/trust_change.h"

#include <string>

#include "core/trace.h"
#include "platform/system.h"
#include "record/atomic_file.h"
#include "record/phase.h"
#include "record/record_reader.h"
#include "release/trust_store.h"

namespace tolvarine {
namespace {

// The pending store is written whole before "prepared" is journaled, so that confirm only
// renames: the store is then always the old one or the new one.
Outcome writePendingStore(const Installation& installation, const TrustStore& store) {
    const Path pending = installation.pendingTrustPath();
    WriteStep failed = WriteStep::Record;
    const Result<void> written = writeTrustStoreFile(installation.system(), pending, store, failed);
    if (written) return Outcome::done();
    // A rename that failed leaves the whole text in the temporary file: nothing may read it.
    (void)installation.system().deleteFile(temporaryPathFor(pending));
    return Outcome::failed(ExitCode::IoFailed, Step::TrustStore, written).about(pending);
}

// What the pending store is to the journal beside it. One that cannot be read whole now may be
// the confirmed release's: it is left for the next command rather than lost. A read error ends a
// reading like the end of the file, so only a reading of the queried size counts.
enum class Pending : std::uint8_t { Unread, Foreign, Confirmed };

Pending pendingFor(const Installation& installation, const JournalReading& journal) {
    if (journal.kind != JournalReading::Kind::Parsed || journal.plan.phase != Phase::Confirmed)
        return Pending::Foreign;
    System& sys = installation.system();
    const Path path = installation.pendingTrustPath();
    const FileInfo info = sys.queryFile(path);
    const std::optional<std::string> bytes =
        info.presence == Presence::Present && info.regular
            ? readWholeFile(sys, path, MaxTrustStoreBytes)
            : std::nullopt;
    TrustStore store;
    if (!bytes || bytes->size() != info.size || parseTrustStore(*bytes, store))
        return Pending::Unread;
    return store.confirmedSequence == journal.plan.nextSequence ? Pending::Confirmed
                                                                : Pending::Foreign;
}

bool isPending(const Installation& installation) {
    return installation.system().queryFile(installation.pendingTrustPath()).presence !=
           Presence::Missing;
}

bool inFlight(const JournalReading& journal) {
    return journal.kind == JournalReading::Kind::Corrupt ||
           (journal.kind == JournalReading::Kind::Parsed &&
            (!journal.plan.phase || !isFinalPhase(*journal.plan.phase)));
}

}  // namespace

Outcome acceptSignedRelease(const Installation& installation, const Plan& plan,
                            std::string_view manifest, std::string_view signature,
                            std::optional<TrustStore>& confirmedStore,
                            const BuiltInTrust& builtIn) {
    confirmedStore.reset();
    const TrustLoading loading = loadReleaseTrust(installation, builtIn);
    if (loading.kind == TrustLoading::Kind::Unchecked) return Outcome::done();
    if (loading.kind == TrustLoading::Kind::Refused) {
        appendTrace(installation, traceText<TraceLine::TrustStoreRefused>(
                                      loading.fault, std::to_string(loading.line)));
        return loading.outcome(installation);
    }
    ReleaseVerdict verdict =
        checkSignedRelease(installation, plan, manifest, signature, loading.trust);
    ReleaseAccepted* release = std::get_if<ReleaseAccepted>(&verdict);
    if (release == nullptr) {
        appendTrace(installation, releaseTraceLine(verdict));
        return releaseOutcome(verdict);
    }
    confirmedStore = std::move(release->confirmedStore);
    return Outcome::done();
}

Outcome writePendingTrust(const Installation& installation,
                          const std::optional<TrustStore>& confirmedStore) {
    return confirmedStore ? writePendingStore(installation, *confirmedStore) : Outcome::done();
}

bool leavesTrustChange(const Installation& installation, const JournalReading& journal) {
    return !inFlight(journal) && isPending(installation);
}

void settleTrustChange(const Installation& installation, const Command& command) {
    if (!isPending(installation)) return;
    const JournalReading journal = readJournal(installation);
    if (inFlight(journal)) return;
    const Pending pending = pendingFor(installation, journal);
    if (pending == Pending::Unread) return;
    System& sys = installation.system();
    const bool confirmed = pending == Pending::Confirmed;
    const Result<void> done =
        confirmed ? replaceDurably(sys, installation.pendingTrustPath(), installation.trustPath())
                  : sys.deleteFile(installation.pendingTrustPath());
    if (!done)
        appendTrace(installation, traceText<TraceLine::TrustChangeNotFinished>(
                                      command.traceName, confirmed ? "rename" : "remove"));
}

}  // namespace tolvarine
