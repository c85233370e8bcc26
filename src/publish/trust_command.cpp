/*
 * Builds the trust store of an installation from the public keys given and what the root already
 * holds, and writes it. trustCommand checks the words, the root and the keys first, then takes the
 * installation lock and keeps it while storeFor reads the present store and decides on the new
 * one, raiseToInstalled lifts its floor, and the result is written. Helpers that can refuse return
 * nothing or false and leave the reason in a Reply that trustCommand returns as it is. A KeyChange
 * filled on the way supplies the message, and for a store of the same product also the keys.
 */
#include "publish/trust_command.h"

#include <algorithm>

#include "core/installation.h"
#include "platform/path_text.h"
#include "release/pem.h"
#include "release/release_manifest.h"
#include "release/release_trust.h"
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

// Keys are the same when their ids are; the DER bytes are not compared.
bool among(const std::vector<TrustedKey>& keys, const TrustedKey& key) {
    return std::any_of(keys.begin(), keys.end(),
                       [&](const TrustedKey& k) { return k.id == key.id; });
}

// Every id brings its own leading space, so the text can follow a word or a colon directly, and no
// keys give an empty text.
std::string idsText(const std::vector<TrustedKey>& keys) {
    std::string text;
    for (const TrustedKey& key : keys) text += " " + key.id;
    return text;
}

// What a rewrite does to the keys: those given and not held, those held and given or kept by
// --add, and those held that the rewrite drops.
struct KeyChange {
    // `kept` and `dropped` split the held keys between them, and `added` has no key that is held,
    // so kept plus added never repeats a held key.
    std::vector<TrustedKey> added, kept, dropped;

    // Held keys come first in their old order, then the new ones in the order given: A held and B
    // added are written as A, B.
    std::vector<TrustedKey> written() const {
        std::vector<TrustedKey> keys = kept;
        keys.insert(keys.end(), added.begin(), added.end());
        return keys;
    }

    // Each part that has keys ends in ";" and the last one is cut off: "trusted for demo: added B;
    // kept A;" loses its final character. With no part at all the colon would go instead, but a
    // command has at least one key, which is either added or kept.
    std::string text(std::string_view product) const {
        std::string line = "trusted for " + std::string(product) + ":";
        if (!added.empty()) line += " added" + idsText(added) + ";";
        if (!kept.empty()) line += " kept" + idsText(kept) + ";";
        if (!dropped.empty()) line += " dropped" + idsText(dropped) + ";";
        line.pop_back();
        return line;
    }
};

// With A held and B given, A is dropped and B added; with keepHeld, A is kept instead. With A both
// held and given, A is kept and nothing is added, whatever keepHeld says.
KeyChange keyChange(const std::vector<TrustedKey>& held, const std::vector<TrustedKey>& given,
                    bool keepHeld) {
    KeyChange change;
    for (const TrustedKey& key : held)
        (keepHeld || among(given, key) ? change.kept : change.dropped).push_back(key);
    for (const TrustedKey& key : given)
        if (!among(held, key)) change.added.push_back(key);
    return change;
}

std::optional<TrustedKey> retiredAmong(const std::vector<TrustedKey>& given,
                                       const std::vector<std::string>& retired) {
    for (const TrustedKey& key : given)
        if (std::find(retired.begin(), retired.end(), key.id) != retired.end()) return key;
    return std::nullopt;
}

// The store to write over `now`, a store of the same product: its retired ids and its floor
// kept, its keys changed as the words say; nothing with `refusal` set.
std::optional<TrustStore> rewritten(System& system, const Words& words, const TrustStore& now,
                                    const std::vector<TrustedKey>& given, KeyChange& change,
                                    Reply& refusal) {
    // The store holds keys as DER alone, so their ids must be computed before they can be compared
    // with the given ones.
    const std::optional<std::vector<TrustedKey>> held = trustedKeys(system, now.keys);
    if (!held) {
        refusal = refused(ExitCode::IoFailed, "the keys of .tolvarine-trust cannot be hashed");
        return std::nullopt;
    }
    // Comes before --add and --replace are looked at, so neither can bring back a retired key.
    if (const std::optional<TrustedKey> key = retiredAmong(given, now.retired)) {
        refusal = refused(ExitCode::UsageError,
                          "key " + key->id + " was retired here and is not trusted again");
        return std::nullopt;
    }
    // --add is passed as keepHeld, which leaves `dropped` empty. The refusal below therefore
    // arises only when neither option was given and a held key would be lost.
    change = keyChange(*held, given, words.add);
    if (!change.dropped.empty() && !words.replace) {
        refusal = refused(ExitCode::UsageError,
                          ".tolvarine-trust holds other keys:" + idsText(change.dropped) +
                              "; --add keeps them, --replace drops them");
        return std::nullopt;
    }
    TrustStore store{now.product, {}, now.confirmedSequence, now.retired};
    for (const TrustedKey& key : change.written()) store.keys.push_back(key.der);
    return store;
}

// The store to write, over what the installation holds now; nothing with `refusal` set. A store
// of another product, or a corrupt one repaired, keeps nothing.
std::optional<TrustStore> storeFor(const Installation& installation, const Words& words,
                                   const std::vector<TrustedKey>& given, KeyChange& change,
                                   Reply& refusal) {
    const TrustStoreReading now = readTrustStore(installation);
    // now.store is used only when this is true. An unreadable store is refused whatever the
    // options, and a corrupt one yields to --repair alone, not to --replace. The last branch
    // starts afresh: for another product's store under --replace, a corrupt one under --repair, or
    // a reading of none of these kinds. Branches that only set `refusal` end at the final return.
    const bool read = now.kind == TrustStoreReading::Kind::Read;
    if (now.kind == TrustStoreReading::Kind::Unreadable)
        refusal = refused(ExitCode::IoFailed, ".tolvarine-trust cannot be read");
    else if (now.kind == TrustStoreReading::Kind::Corrupt && !words.repair)
        refusal = corrupt(now.defect);
    else if (read && now.store.product == *words.product)
        return rewritten(installation.system(), words, now.store, given, change, refusal);
    else if (read && !words.replace)
        refusal = refused(ExitCode::UsageError, ".tolvarine-trust is the store of product " +
                                                    now.store.product + "; --replace replaces it");
    else {
        change = KeyChange{given, {}, {}};
        TrustStore store{*words.product, {}, std::nullopt, {}};
        for (const TrustedKey& key : given) store.keys.push_back(key.der);
        return store;
    }
    return std::nullopt;
}

// A key the system's cryptography does not import (a point off the curve) is no key: trusting it
// would refuse every release. Nothing with `refusal` set.
bool usableKeys(System& system, const std::vector<GivenKey>& keys, Reply& refusal) {
    for (const GivenKey& key : keys) {
        // Three outcomes: an error means the check could not be made (IoFailed), false means the
        // key is bad (VerifyFailed), and only true goes on to the next key.
        const Result<bool> usable = system.isUsablePublicKey(key.der);
        if (usable && *usable) continue;
        refusal = usable ? refused(ExitCode::VerifyFailed,
                                   "key " + key.id + " is no P-256 public key to the system's "
                                                     "cryptography (it cannot import it)")
                         : refused(ExitCode::IoFailed, "the system's cryptography failed: " +
                                                           system.errorText(usable.error()));
        return false;
    }
    return true;
}

std::vector<TrustedKey> givenKeys(std::vector<GivenKey> keys) {
    std::vector<TrustedKey> given;
    for (GivenKey& key : keys) given.push_back(TrustedKey{std::move(key.id), std::move(key.der)});
    return given;
}

// The floor of an installation whose signed release is installed: its manifest's sequence, when
// a key of `store` signed it, counts as confirmed, so that no older signed release installs on
// a fresh store. True when it raised the store's floor.
bool raiseToInstalled(const Installation& installation, TrustStore& store) {
    // Uses the keys about to be written, not those on disk, so a release signed only by a dropped
    // key raises nothing.
    ReleaseTrust trust{store.product, {}, {}, std::nullopt};
    if (std::optional<std::vector<TrustedKey>> keys = trustedKeys(installation.system(), store.keys))
        trust.stored = std::move(*keys);
    const std::optional<std::uint64_t> installed = installedSignedSequence(installation, trust);
    // The floor only goes up. With release 3 installed, a floor of 2 or none becomes 3, while 3 or
    // 5 stays and returns false, so the reply does not mention it.
    if (!installed || (store.confirmedSequence && *store.confirmedSequence >= *installed))
        return false;
    store.confirmedSequence = installed;
    return true;
}

}  // namespace

Reply trustCommand(System& system, const Words& words) {
    // Two operands are the least: the root and one key file. --sequence, --add-key and
    // --retire-key belong to the manifest command and are refused here, not ignored.
    if (words.operands.size() < 2 || !words.product || words.sequence || !words.addKeys.empty() ||
        !words.retireKeys.empty() || (words.add && words.replace))
        return refused(ExitCode::UsageError,
                       "trust takes a root, --product, --add or --replace, and public keys");
    if (!isProductName(*words.product))
        return refused(ExitCode::UsageError, "--product takes a name without control characters");
    const Installation installation(words.operands[0], system);
    if (!isAbsolutePath(installation.root()) || !validateRoot(installation))
        return refused(ExitCode::PathRejected,
                       shownPath(installation.root()) + " is no absolute path of a directory");
    Reply refusal;
    // Keys are read and tried before the lock is taken, so a bad key file is refused without
    // waiting for the lock or holding up its other users.
    std::optional<std::vector<GivenKey>> keys =
        readPublicKeys(system, {words.operands.begin() + 1, words.operands.end()}, refusal);
    if (!keys || !usableKeys(system, *keys, refusal)) return refusal;
    // Stays in scope until the reply is returned. The store that storeFor reads is thus still the
    // one being replaced when the write comes, as far as others respect the lock.
    InstallationLock lock;
    if (!lock.tryAcquire(installation, LockWaitMs))
        return refused(ExitCode::Busy, "the installation lock stayed held or cannot be opened");
    KeyChange change;
    std::optional<TrustStore> store =
        storeFor(installation, words, givenKeys(std::move(*keys)), change, refusal);
    if (!store) return refusal;
    // Done before the write, so the keys and the raised floor reach the disk in one replacement.
    const bool raised = raiseToInstalled(installation, *store);
    // writeTrustStore reports through this which step failed; it is read only when the write
    // fails.
    WriteStep failed = WriteStep::Record;
    if (const Result<void> written = writeTrustStore(installation, *store, failed); !written)
        return refused(ExitCode::IoFailed, ".tolvarine-trust cannot be written (" +
                                               std::string(writeStepName(failed)) + "): " +
                                               system.errorText(written.error()));
    std::string said = change.text(store->product);
    if (raised)
        said += "; floor " + std::to_string(*store->confirmedSequence) +
                " (the signed release installed)";
    return {0, said};
}

}  // namespace tolvarine::publish
