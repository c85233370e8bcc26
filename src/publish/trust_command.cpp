#include "publish/trust_command.h"

#include "core/installation.h"
#include "platform/path_text.h"
#include "release/release_manifest.h"
#include "release/trust_store.h"
#include "safety/confinement.h"
#include "transaction/installation_lock.h"

namespace tolvarine::publish {
namespace {

Reply corrupt(const TrustStoreDefect& defect) {
    return refused(ExitCode::VerifyFailed,
                   ".tolvarine-trust is corrupt (" + std::string(trustStoreFaultWord(defect.fault)) +
                       (defect.line ? " at line " + std::to_string(defect.line) : "") +
                       "); --repair replaces it");
}

// The store to write, over what the installation holds now; nothing with `refusal` set.
std::optional<TrustStore> storeFor(const Installation& installation, const Words& words,
                                   std::vector<GivenKey> keys, Reply& refusal) {
    TrustStore store{*words.product, {}, std::nullopt};
    for (GivenKey& key : keys) store.keys.push_back(std::move(key.der));
    const TrustStoreReading now = readTrustStore(installation);
    if (now.kind == TrustStoreReading::Kind::Unreadable)
        refusal = refused(ExitCode::IoFailed, ".tolvarine-trust cannot be read");
    else if (now.kind == TrustStoreReading::Kind::Corrupt && !words.repair)
        refusal = corrupt(now.defect);
    else {
        if (now.kind == TrustStoreReading::Kind::Read && now.store.product == store.product)
            store.confirmedSequence = now.store.confirmedSequence;
        return store;
    }
    return std::nullopt;
}

std::string idsText(const std::vector<GivenKey>& keys) {
    std::string text;
    for (const GivenKey& key : keys) text += " " + key.id;
    return text;
}

}  // namespace

Reply trustCommand(System& system, const Words& words) {
    if (words.operands.size() < 2 || !words.product || words.sequence || !words.addKeys.empty() ||
        !words.retireKeys.empty())
        return refused(ExitCode::UsageError, "trust takes a root, --product and public keys");
    if (!isProductName(*words.product))
        return refused(ExitCode::UsageError, "--product takes a name without control characters");
    const Installation installation(words.operands[0], system);
    if (!isAbsolutePath(installation.root()) || !validateRoot(installation))
        return refused(ExitCode::PathRejected,
                       shownPath(installation.root()) + " is no absolute path of a directory");
    Reply refusal;
    const std::optional<std::vector<GivenKey>> keys =
        readPublicKeys(system, {words.operands.begin() + 1, words.operands.end()}, refusal);
    if (!keys) return refusal;
    InstallationLock lock;
    if (!lock.tryAcquire(installation, LockWaitMs))
        return refused(ExitCode::Busy, "the installation lock stayed held or cannot be opened");
    const std::optional<TrustStore> store = storeFor(installation, words, *keys, refusal);
    if (!store) return refusal;
    WriteStep failed = WriteStep::Record;
    if (const Result<void> written = writeTrustStore(installation, *store, failed); !written)
        return refused(ExitCode::IoFailed, ".tolvarine-trust cannot be written (" +
                                               std::string(writeStepName(failed)) + "): " +
                                               system.errorText(written.error()));
    return {0, "trusted for " + store->product + ":" + idsText(*keys)};
}

}  // namespace tolvarine::publish
