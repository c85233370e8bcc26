#include "release/release_trust.h"

#include <algorithm>
#include <array>

#include "platform/der.h"
#include "platform/system.h"
#include "record/sequence_file.h"

namespace tolvarine {
namespace {

// A failing provider says nothing about the release, and a malformed signature is malformed under
// every key: each key's answer is joined into the strongest (SignatureFault's order).
SignatureFault signatureFault(SignatureVerdict verdict) {
    switch (verdict) {
    case SignatureVerdict::SignatureMalformed: return SignatureFault::Malformed;
    case SignatureVerdict::ProviderFailed: return SignatureFault::ProviderFailed;
    case SignatureVerdict::Invalid: return SignatureFault::Invalid;
    default: return SignatureFault::KeyRefused;
    }
}

// Every trusted key is tried: a release signed by any one of them is the publisher's. The id of
// the key that verifies it is the answer; nothing with `refused` set when none does.
std::optional<std::string> signer(System& system, const ReleaseTrust& trust,
                                  std::string_view manifest, std::string_view signature,
                                  SignatureRefused& refused) {
    refused = SignatureRefused{SignatureFault::KeyRefused, 0};
    for (const std::vector<TrustedKey>* keys : {&trust.stored, &trust.builtIn}) {
        for (const TrustedKey& key : *keys) {
            const Result<SignatureVerdict> check =
                system.verifySignature(key.der, signature, manifest);
            const SignatureVerdict verdict = verdictOf(check);
            if (verdict == SignatureVerdict::Valid) return key.id;
            if (const SignatureFault fault = signatureFault(verdict); fault > refused.fault)
                refused = SignatureRefused{fault, check ? ErrorCode{0} : check.error().code};
        }
    }
    return std::nullopt;
}

ReleaseVerdict differs(std::string member) {
    return ManifestRefused{ManifestMismatch::Differs, std::move(member)};
}

const PlanItem* planItem(const Plan& plan, std::string_view name) {
    const auto found = std::find_if(plan.items.begin(), plan.items.end(),
                                    [&](const PlanItem& item) { return item.name == name; });
    return found == plan.items.end() ? nullptr : &*found;
}

// Accepted, without a store of its own, when the plan agrees.
ReleaseVerdict planVerdict(const Plan& plan, const ReleaseManifest& manifest) {
    if (plan.nextSequence != manifest.sequence) return differs("sequence");
    for (std::size_t i = 0; i < ManifestFileNames.size(); ++i) {
        const std::string member = "files." + std::string(ManifestFileNames[i]);
        const PlanItem* item = planItem(plan, ManifestFileNames[i]);
        if (item == nullptr) return differs(member);
        if (item->sha256 != manifest.files[i].sha256) return differs(member + ".sha256");
        if (item->size != manifest.files[i].size) return differs(member + ".size");
    }
    return ReleaseAccepted{};
}

// A sequence file that is missing or unreadable sets no floor of its own; the confirmed
// sequence in the store still does, so removing the file lowers nothing.
ReleaseVerdict sequenceVerdict(const Installation& installation, const Plan& plan,
                               const ReleaseManifest& manifest, const ReleaseTrust& trust) {
    std::uint64_t installed = 0;
    if (readSequenceFile(installation, installed)) {
        if (manifest.sequence <= installed)
            return DowngradeRefused{"sequence", manifest.sequence, installed};
        if (plan.previousSequence != installed)
            return DowngradeRefused{"previousSequence", plan.previousSequence, installed};
    }
    if (trust.confirmedSequence && manifest.sequence <= *trust.confirmedSequence)
        return DowngradeRefused{"sequence", manifest.sequence, *trust.confirmedSequence};
    return ReleaseAccepted{};
}

ReleaseVerdict confirmedStore(System& system, const ReleaseTrust& trust,
                              const ReleaseManifest& manifest, TrustStore& store) {
    const TrustChange change = manifest.trust.value_or(TrustChange{});
    for (std::size_t i = 0; i < change.add.size(); ++i) {
        if (!decodeP256PublicKey(change.add[i]))
            return ManifestRefused{ManifestMismatch::KeyRefused,
                                   "trust.add[" + std::to_string(i) + "]"};
    }
    const std::optional<std::vector<TrustedKey>> added = trustedKeys(system, change.add);
    if (!added) return SignatureRefused{SignatureFault::ProviderFailed, 0};
    const std::optional<std::vector<TrustedKey>> keys =
        changedTrust(trust.stored, trust.builtIn, *added, change.retire);
    if (!keys) return ManifestRefused{ManifestMismatch::NoKeyLeft, "trust.retire"};
    store = TrustStore{trust.product, {}, manifest.sequence};
    for (const TrustedKey& key : *keys) store.keys.push_back(key.der);
    return ReleaseAccepted{};
}

}  // namespace

ReleaseVerdict readSignedManifest(System& system, const ReleaseTrust& trust,
                                  std::string_view manifestBytes, std::string_view signatureBytes) {
    SignatureRefused refused;
    std::optional<std::string> id = signer(system, trust, manifestBytes, signatureBytes, refused);
    if (!id) return refused;
    ManifestReading reading = readReleaseManifest(manifestBytes);
    if (!reading.manifest) return ManifestUnread{std::move(reading.refusal)};
    return ReleaseAccepted{std::move(*id), std::move(*reading.manifest), {}};
}

ReleaseVerdict checkSignedRelease(const Installation& installation, const Plan& plan,
                                  std::string_view manifestBytes, std::string_view signatureBytes,
                                  const ReleaseTrust& trust) {
    System& sys = installation.system();
    ReleaseVerdict verdict = readSignedManifest(sys, trust, manifestBytes, signatureBytes);
    ReleaseAccepted* release = std::get_if<ReleaseAccepted>(&verdict);
    if (release == nullptr) return verdict;
    const ReleaseManifest& manifest = release->manifest;
    if (manifest.product != trust.product) return ProductRefused{manifest.product};
    if (ReleaseVerdict planned = planVerdict(plan, manifest); !accepted(planned)) return planned;
    if (ReleaseVerdict floor = sequenceVerdict(installation, plan, manifest, trust);
        !accepted(floor))
        return floor;
    if (ReleaseVerdict changed = confirmedStore(sys, trust, manifest, release->confirmedStore);
        !accepted(changed))
        return changed;
    return verdict;
}

}  // namespace tolvarine
