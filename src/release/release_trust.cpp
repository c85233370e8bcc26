/*
 * Decides whether the bytes of a staged release can be accepted, and works out the trust store
 * that accepting it would lead to. checkSignedRelease runs its stages in a fixed order: signature,
 * manifest reading, product, plan, sequence floors, trust change, and the first refusal ends the
 * check. The signature comes first, so a manifest is parsed after a trusted key has verified its
 * exact bytes. Nothing is written to disk here: the new store travels inside the accepted verdict
 * for the caller.
 */
#include "release/release_trust.h"

#include <algorithm>
#include <array>

#include "platform/der.h"
#include "platform/system.h"
#include "record/record_reader.h"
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
    // With no keys at all the loops do nothing and this starting value is the answer: KeyRefused
    // with error 0.
    refused = SignatureRefused{SignatureFault::KeyRefused, 0};
    for (const std::vector<TrustedKey>* keys : {&trust.stored, &trust.builtIn}) {
        for (const TrustedKey& key : *keys) {
            const Result<SignatureVerdict> check =
                system.verifySignature(key.der, signature, manifest);
            const SignatureVerdict verdict = verdictOf(check);
            // An earlier key may have left its fault in `refused` by now, so it has meaning just
            // when no id comes back.
            if (verdict == SignatureVerdict::Valid) return key.id;
            // The strict comparison keeps the first key's error code when a later key has an equal
            // fault. The code is 0 when the check ran and gave a verdict, and the provider's own
            // when the check itself failed.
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
    // The index pairs a name with the manifest's entry, while the plan's item is looked up by
    // name, so the order of the plan's items does not matter. A refusal names the narrowest
    // member: `files.media.pak` when the plan lacks the item, `files.media.pak.size` when the size
    // differs.
    for (std::size_t i = 0; i < ManifestFileNames.size(); ++i) {
        const std::string member = "files." + std::string(ManifestFileNames[i]);
        const PlanItem* item = planItem(plan, ManifestFileNames[i]);
        if (item == nullptr) return differs(member);
        if (item->sha256 != manifest.files[i].sha256) return differs(member + ".sha256");
        if (item->size != manifest.files[i].size) return differs(member + ".size");
    }
    return ReleaseAccepted{};
}

// A sequence file that is missing or unreadable sets no floor of its own; the installed signed
// manifest and the confirmed sequence in the store still do, so removing the file lowers
// nothing. The plan is built on the sequence file where there is one, else on the signed
// manifest installed.
ReleaseVerdict sequenceVerdict(const Installation& installation, const Plan& plan,
                               const ReleaseManifest& manifest, const ReleaseTrust& trust) {
    std::uint64_t installed = 0;
    const bool recorded = readSequenceFile(installation, installed);
    // Equal is refused as well as lower: a release of sequence 42 over an installed 42 is not
    // newer.
    if (recorded && manifest.sequence <= installed)
        return DowngradeRefused{"sequence", manifest.sequence, installed};
    const std::optional<std::uint64_t> signedInstalled =
        installedSignedSequence(installation, trust);
    // Checked even when a sequence file was read: with 20 in the file and 42 in the installed
    // signed manifest, a release of 42 passes the first test and stops here.
    if (signedInstalled && manifest.sequence <= *signedInstalled)
        return DowngradeRefused{"sequence", manifest.sequence, *signedInstalled};
    if (!recorded && signedInstalled) installed = *signedInstalled;
    // With neither source there is nothing to compare previousSequence with, so it goes unchecked.
    // The first number in this refusal is the plan's previous sequence, not the release's.
    if ((recorded || signedInstalled) && plan.previousSequence != installed)
        return DowngradeRefused{"previousSequence", plan.previousSequence, installed};
    if (trust.confirmedSequence && manifest.sequence <= *trust.confirmedSequence)
        return DowngradeRefused{"sequence", manifest.sequence, *trust.confirmedSequence};
    return ReleaseAccepted{};
}

std::string addedMember(std::size_t index) { return "trust.add[" + std::to_string(index) + "]"; }

ReleaseVerdict confirmedStore(System& system, const ReleaseTrust& trust,
                              const ReleaseManifest& manifest, TrustStore& store) {
    // A manifest without a trust change takes the same steps with empty lists, so it still gets a
    // store with the raised sequence.
    const TrustChange change = manifest.trust.value_or(TrustChange{});
    for (std::size_t i = 0; i < change.add.size(); ++i) {
        const Result<bool> usable = system.isUsablePublicKey(change.add[i]);
        if (!usable) return SignatureRefused{SignatureFault::ProviderFailed, usable.error().code};
        if (!*usable) return ManifestRefused{ManifestMismatch::KeyRefused, addedMember(i)};
    }
    const std::optional<std::vector<TrustedKey>> added = trustedKeys(system, change.add);
    if (!added) return SignatureRefused{SignatureFault::ProviderFailed, 0};
    // The index found here names a member of the manifest, so `added` has to be in the order of
    // `change.add`.
    for (std::size_t i = 0; i < added->size(); ++i) {
        if (std::find(trust.retired.begin(), trust.retired.end(), (*added)[i].id) !=
            trust.retired.end())
            return ManifestRefused{ManifestMismatch::KeyRetired, addedMember(i)};
    }
    const std::optional<std::vector<TrustedKey>> keys =
        changedTrust(trust.stored, trust.builtIn, *added, change.retire);
    if (!keys) return ManifestRefused{ManifestMismatch::NoKeyLeft, "trust.retire"};
    // `store` is assigned after the last refusal, so a refused change leaves it as it was.
    store = TrustStore{trust.product, {}, manifest.sequence,
                       joinedRetired(trust.retired, change.retire)};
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

std::optional<std::uint64_t> installedSignedSequence(const Installation& installation,
                                                     const ReleaseTrust& trust) {
    System& sys = installation.system();
    Path manifestPath, signaturePath;
    if (!installation.itemPath(ManifestItemName, manifestPath) ||
        !installation.itemPath(SignatureItemName, signaturePath))
        return std::nullopt;
    const std::optional<std::string> manifest = readWholeFile(sys, manifestPath, MaxManifestBytes);
    const std::optional<std::string> signature =
        manifest ? readWholeFile(sys, signaturePath, MaxManifestBytes) : std::nullopt;
    if (!signature) return std::nullopt;
    // Read under the trust passed in, so an installed manifest whose signer is not among those
    // keys sets no floor.
    const ReleaseVerdict verdict = readSignedManifest(sys, trust, *manifest, *signature);
    const ReleaseAccepted* release = std::get_if<ReleaseAccepted>(&verdict);
    if (release == nullptr || release->manifest.product != trust.product) return std::nullopt;
    return release->manifest.sequence;
}

ReleaseVerdict checkSignedRelease(const Installation& installation, const Plan& plan,
                                  std::string_view manifestBytes, std::string_view signatureBytes,
                                  const ReleaseTrust& trust) {
    System& sys = installation.system();
    // Not const: `release` points into it, and the new store is written there before it is
    // returned.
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
    // The stages above return an empty ReleaseAccepted when they agree; this one carries the
    // signer, the manifest and the store.
    return verdict;
}

}  // namespace tolvarine
