/*
 * Joins the installation's trust store and the keys built into the helper into the trust a release
 * is checked against. The store is read first, then the built-in keys are decoded, and a fault in
 * either refuses before any key is hashed. Only when both sources are empty does loading end as
 * Unchecked.
 */
#include "release/trust_sources.h"

#include <string>
#include <vector>

#include "platform/der.h"
#include "release/built_in_keys.h"
#include "release/pem.h"

namespace tolvarine {
namespace {

TrustLoading refusedLoading(std::string_view fault, std::size_t line = 0) {
    TrustLoading loading;
    loading.kind = TrustLoading::Kind::Refused;
    loading.fault = fault;
    loading.line = line;
    return loading;
}

// A built-in key that is no P-256 key refuses every release: a build that meant to check must never
// fall back to checking nothing.
bool builtInDers(const BuiltInTrust& builtIn, std::vector<std::string>& ders) {
    for (const std::string_view pem : builtIn.keys) {
        // A failure midway leaves the earlier keys in `ders`, so the caller must drop the list on
        // false.
        std::optional<std::string> der = publicKeyDer(pem);
        if (!der || !decodeP256PublicKey(*der)) return false;
        ders.push_back(std::move(*der));
    }
    return true;
}

}  // namespace

BuiltInTrust builtInTrust() { return BuiltInTrust{built_in::Product, built_in::Keys}; }

Outcome TrustLoading::outcome(const Installation& installation) const {
    if (kind != Kind::Refused) return Outcome::done();
    // The store's path is named for every fault, "built-in-key" and "hash" included.
    return Outcome::at(ExitCode::VerifyFailed, Step::TrustStore).about(installation.trustPath());
}

TrustLoading loadReleaseTrust(const Installation& installation, const BuiltInTrust& builtIn) {
    const TrustStoreReading reading = readTrustStore(installation);
    if (reading.kind == TrustStoreReading::Kind::Unreadable) return refusedLoading("unreadable");
    if (reading.kind == TrustStoreReading::Kind::Corrupt)
        return refusedLoading(trustStoreFaultWord(reading.defect.fault), reading.defect.line);
    std::vector<std::string> builtInKeys;
    if (!builtInDers(builtIn, builtInKeys)) return refusedLoading("built-in-key");
    const bool stored = reading.kind == TrustStoreReading::Kind::Read;
    // Tested on the store's presence, not its usable keys: a store whose keys are all unusable
    // still goes on to Loaded.
    if (!stored && builtInKeys.empty()) return {};
    std::vector<std::string> usable;
    for (const std::string& der : reading.store.keys)
        if (!reading.isUnusable(der)) usable.push_back(der);
    // Unusable keys check nothing: a store with no other key refuses every signature.
    System& sys = installation.system();
    const auto storeKeys = trustedKeys(sys, usable);
    const auto builtInTrusted = trustedKeys(sys, builtInKeys);
    if (!storeKeys || !builtInTrusted) return refusedLoading("hash");
    TrustLoading loading;
    loading.kind = TrustLoading::Kind::Loaded;
    // Without a store, sequence and retired ids are those of a default TrustStore.
    loading.trust = ReleaseTrust{stored ? reading.store.product : std::string(builtIn.product),
                                 *storeKeys, *builtInTrusted, reading.store.confirmedSequence,
                                 reading.store.retired};
    return loading;
}

}  // namespace tolvarine
