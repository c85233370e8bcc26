/*
 * Decides whether a release may be installed, by running a fixed chain of checks that stops at the
 * first refusal. The signature is checked over the raw manifest bytes before they are parsed, then
 * the parsed manifest is held against the product, the plan and the known sequence numbers. Only
 * when all of that passes is the trust store for the new release built. Each check answers a
 * ReleaseVerdict, whose fault selects which of its other fields carry the detail, and its methods
 * turn that into a step, a word or an outcome.
 */
#include "safety/release_trust.h"

#include <algorithm>
#include <array>

#include "platform/der.h"
#include "platform/system.h"
#include "record/sequence_file.h"

namespace tolvarine {
namespace {

// Indexed by the numeric value of SignatureVerdict, so the words must stay in the order of its
// enumerators.
constexpr std::array<std::string_view, 5> SignatureWords{"valid", "invalid", "key-refused",
                                                         "malformed", "failed"};
// Indexed by ManifestMismatch. The empty first word is not reached through word(), which handles
// None before it looks here.
constexpr std::array<std::string_view, 4> MismatchWords{"", "differs", "key-refused",
                                                        "no-key-left"};

// A malformed signature is malformed under every key, and a failing provider says nothing about
// the release: both outrank a plain "does not verify" in the answer.
int rank(SignatureVerdict verdict) {
    switch (verdict) {
    case SignatureVerdict::SignatureMalformed: return 3;
    case SignatureVerdict::ProviderFailed: return 2;
    case SignatureVerdict::Invalid: return 1;
    default: return 0;
    }
}

ReleaseVerdict refused(ReleaseFault fault, std::string member = {}) {
    ReleaseVerdict verdict;
    verdict.fault = fault;
    verdict.member = std::move(member);
    return verdict;
}

// A mismatch other than None is what separates a manifest that was read but disagrees from one
// that could not be read.
ReleaseVerdict mismatch(ManifestMismatch why, std::string member) {
    ReleaseVerdict verdict = refused(ReleaseFault::Manifest, std::move(member));
    verdict.mismatch = why;
    return verdict;
}

ReleaseVerdict signatureFault(SignatureVerdict why) {
    ReleaseVerdict verdict = refused(ReleaseFault::Signature);
    verdict.signature = why;
    return verdict;
}

// For "previousSequence" the floor is the installed number the plan had to equal, not a lower
// bound.
ReleaseVerdict downgrade(std::string member, std::uint64_t sequence, std::uint64_t floor) {
    ReleaseVerdict verdict = refused(ReleaseFault::Downgrade, std::move(member));
    verdict.sequence = sequence;
    verdict.floor = floor;
    return verdict;
}

// Every trusted key is tried: a release signed by any one of them is the publisher's.
ReleaseVerdict signatureVerdict(System& system, const ReleaseTrust& trust,
                                std::string_view manifest, std::string_view signature) {
    // KeyRefused ranks 0, so it stands only when no key gave a ranked answer, an empty key list
    // included. Answers of Invalid, ProviderFailed, Invalid end as ProviderFailed.
    SignatureVerdict worst = SignatureVerdict::KeyRefused;
    for (const std::vector<TrustedKey>* keys : {&trust.stored, &trust.builtIn}) {
        for (const TrustedKey& key : *keys) {
            const SignatureVerdict verdict =
                system.verifySignature(key.der, signature, manifest).verdict;
            if (verdict == SignatureVerdict::Valid) return {};
            if (rank(verdict) > rank(worst)) worst = verdict;
        }
    }
    return signatureFault(worst);
}

// The pointer leads into plan.items, so it holds only while the plan is alive and its items
// unchanged.
const PlanItem* planItem(const Plan& plan, std::string_view name) {
    const auto found = std::find_if(plan.items.begin(), plan.items.end(),
                                    [&](const PlanItem& item) { return item.name == name; });
    return found == plan.items.end() ? nullptr : &*found;
}

ReleaseVerdict planVerdict(const Plan& plan, const ReleaseManifest& manifest) {
    if (plan.nextSequence != manifest.sequence)
        return mismatch(ManifestMismatch::Differs, "sequence");
    // Names and manifest.files are paired by index, so both must keep the same order. The first
    // difference ends the comparison and its member path is reported.
    for (std::size_t i = 0; i < ManifestFileNames.size(); ++i) {
        const std::string member = "files." + std::string(ManifestFileNames[i]);
        const PlanItem* item = planItem(plan, ManifestFileNames[i]);
        if (item == nullptr) return mismatch(ManifestMismatch::Differs, member);
        if (item->sha256 != manifest.files[i].sha256)
            return mismatch(ManifestMismatch::Differs, member + ".sha256");
        if (item->size != manifest.files[i].size)
            return mismatch(ManifestMismatch::Differs, member + ".size");
    }
    return {};
}

// A sequence file that is missing or unreadable sets no floor of its own; the confirmed
// sequence in the store still does, so removing the file lowers nothing.
ReleaseVerdict sequenceVerdict(const Installation& installation, const Plan& plan,
                               const ReleaseManifest& manifest, const ReleaseTrust& trust) {
    std::uint64_t installed = 0;
    if (readSequenceFile(installation, installed)) {
        // Equal counts as a downgrade. With 7 installed, a manifest of 7 is refused, while 8 or 12
        // passes here provided the plan's previousSequence is 7.
        if (manifest.sequence <= installed) return downgrade("sequence", manifest.sequence, installed);
        if (plan.previousSequence != installed)
            return downgrade("previousSequence", plan.previousSequence, installed);
    }
    // Applies even after the file's check passed: with 5 installed and 9 confirmed, a manifest of
    // 8 gets this far and is refused with floor 9.
    if (trust.confirmedSequence && manifest.sequence <= *trust.confirmedSequence)
        return downgrade("sequence", manifest.sequence, *trust.confirmedSequence);
    return {};
}

ReleaseVerdict confirmedStore(System& system, const ReleaseTrust& trust,
                              const ReleaseManifest& manifest, TrustStore& store) {
    // A manifest without a trust section becomes an empty change, so the store is still rebuilt
    // and takes the new sequence.
    const TrustChange change = manifest.trust.value_or(TrustChange{});
    // Decoded one by one first, so that a refusal can name the key, such as "trust.add[1]". After
    // this loop, a failure of trustedKeys is reported as the provider's.
    for (std::size_t i = 0; i < change.add.size(); ++i) {
        if (!decodeP256PublicKey(change.add[i]))
            return mismatch(ManifestMismatch::KeyRefused, "trust.add[" + std::to_string(i) + "]");
    }
    const std::optional<std::vector<TrustedKey>> added = trustedKeys(system, change.add);
    if (!added) return signatureFault(SignatureVerdict::ProviderFailed);
    const std::optional<std::vector<TrustedKey>> keys =
        changedTrust(trust.stored, trust.builtIn, *added, change.retire);
    if (!keys) return mismatch(ManifestMismatch::NoKeyLeft, "trust.retire");
    // Assigned only once nothing can be refused any more, so a refusal leaves the caller's store
    // as it was. The manifest's sequence becomes the confirmed one.
    store = TrustStore{trust.product, {}, manifest.sequence};
    for (const TrustedKey& key : *keys) store.keys.push_back(key.der);
    return {};
}

}  // namespace

Step ReleaseVerdict::step() const {
    switch (fault) {
    case ReleaseFault::Signature: return Step::ReleaseSignature;
    case ReleaseFault::Manifest: return Step::ReleaseManifest;
    case ReleaseFault::Product: return Step::ReleaseProduct;
    case ReleaseFault::Downgrade: return Step::ReleaseDowngrade;
    default: return Step::Done;
    }
}

std::string_view ReleaseVerdict::word() const {
    // The fault must be tested before a field is read, since the signature, reading and mismatch
    // fields mean something only under their own fault.
    if (fault == ReleaseFault::Signature) return SignatureWords[static_cast<std::size_t>(signature)];
    if (fault == ReleaseFault::Manifest && mismatch == ManifestMismatch::None)
        return manifestFaultWord(reading);
    if (fault == ReleaseFault::Manifest) return MismatchWords[static_cast<std::size_t>(mismatch)];
    return stepWord(step());
}

// Product and downgrade refusals are laid to the manifest item, because that is where the refused
// values were read.
Outcome ReleaseVerdict::outcome() const {
    if (ok()) return Outcome::done();
    const std::string_view item = fault == ReleaseFault::Signature ? SignatureItemName
                                                                   : ManifestItemName;
    Outcome refused = Outcome::at(ExitCode::VerifyFailed, step(), std::string(item));
    refused.member = member;
    return refused;
}

SignedRelease checkSignedRelease(const Installation& installation, const Plan& plan,
                                 std::string_view manifestBytes, std::string_view signatureBytes,
                                 const ReleaseTrust& trust) {
    System& sys = installation.system();
    SignedRelease release;
    release.verdict = signatureVerdict(sys, trust, manifestBytes, signatureBytes);
    if (!release.verdict.ok()) return release;
    const ManifestReading reading = readReleaseManifest(manifestBytes);
    if (!reading.manifest) {
        release.verdict = refused(ReleaseFault::Manifest, reading.refusal.member);
        // The mismatch stays None here, which is how word() knows to take its word from the
        // reading fault.
        release.verdict.reading = reading.refusal.fault;
        return release;
    }
    const ReleaseManifest& manifest = *reading.manifest;
    if (manifest.product != trust.product) {
        release.verdict = refused(ReleaseFault::Product);
        release.verdict.product = manifest.product;
        return release;
    }
    release.verdict = planVerdict(plan, manifest);
    // Each further check runs only on a passing verdict, since its assignment would otherwise
    // overwrite the earlier refusal.
    if (release.verdict.ok()) release.verdict = sequenceVerdict(installation, plan, manifest, trust);
    if (release.verdict.ok())
        release.verdict = confirmedStore(sys, trust, manifest, release.confirmedStore);
    return release;
}

}  // namespace tolvarine
