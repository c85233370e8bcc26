#pragma once
// Whether a staged release is the publisher's: its manifest signed by a trusted key, naming this
// installation's product, agreeing with the plan, and newer than anything installed or confirmed.
// One rule for the helper and the client: neither needs a journal or the lock to ask it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/installation.h"
#include "record/plan.h"
#include "release/release_verdict.h"
#include "release/trust_store.h"

namespace tolvarine {

/// What a release is checked against: the store's keys and those built into the helper, the
/// product, and the highest signed sequence the installation has confirmed.
struct ReleaseTrust {
    std::string product;
    /// The store's own keys; empty when there is no store.
    std::vector<TrustedKey> stored;
    std::vector<TrustedKey> builtIn;
    std::optional<std::uint64_t> confirmedSequence;
    /// The ids the store remembers as retired: no trust change adds one back.
    std::vector<std::string> retired{};
};

/// The signature under every trusted key, the first that verifies it signing, then the
/// manifest's reading: accepted (its signer and manifest, no confirmed store) or refused with
/// SignatureRefused or ManifestUnread. The publisher's verify asks the same with its given keys.
ReleaseVerdict readSignedManifest(System& system, const ReleaseTrust& trust,
                                  std::string_view manifestBytes, std::string_view signatureBytes);

/// The sequence of the installed "release.manifest.json" when the installed
/// "release.manifest.sig" verifies it under one of `trust`'s keys and it names `trust`'s product;
/// nothing otherwise (either file missing or unreadable, a signature no trusted key verifies, a
/// manifest that does not read). An installation whose first release came signed thus has a
/// floor before any release was confirmed or "release.sequence" written.
std::optional<std::uint64_t> installedSignedSequence(const Installation& installation,
                                                     const ReleaseTrust& trust);

/// Checks the bytes of a staged release's manifest and signature, in this order: the signature
/// under each trusted key and the manifest's reading (readSignedManifest); its product; its
/// sequence, digests and sizes against the plan's; the sequence against the installed
/// "release.sequence" (when there is one, which the plan's previousSequence must then equal),
/// the installed signed manifest's (installedSignedSequence, which previousSequence must equal
/// where "release.sequence" is missing) and the confirmed one; and its trust
/// change, whose added keys must be P-256 keys none of which was retired, and which must leave a
/// trusted key. Accepted, the
/// verdict holds the store this installation holds once the release is confirmed: its keys
/// changed as the manifest says, the ids it retires remembered, its confirmedSequence the
/// release's.
ReleaseVerdict checkSignedRelease(const Installation& installation, const Plan& plan,
                                  std::string_view manifestBytes, std::string_view signatureBytes,
                                  const ReleaseTrust& trust);

}  // namespace tolvarine
