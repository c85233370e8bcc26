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
#include "core/outcome.h"
#include "platform/signature.h"
#include "record/plan.h"
#include "record/release_manifest.h"
#include "record/trust_store.h"

namespace tolvarine {

/// The names of the two signed files among the plan's items.
inline constexpr std::string_view ManifestItemName = ExpectedItemNames[3];
inline constexpr std::string_view SignatureItemName = ExpectedItemNames[4];

/// What a release is checked against: the store's keys and those built into the helper, the
/// product, and the highest signed sequence the installation has confirmed.
struct ReleaseTrust {
    std::string product;
    /// The store's own keys; empty when there is no store.
    std::vector<TrustedKey> stored;
    std::vector<TrustedKey> builtIn;
    std::optional<std::uint64_t> confirmedSequence;
};

/// Why a release was refused.
enum class ReleaseFault : std::uint8_t {
    None,
    Signature,  ///< no trusted key verifies the signature over the manifest's bytes
    Manifest,   ///< unreadable, malformed, differs from the plan, or a trust change refused
    Product,    ///< the manifest names another product
    Downgrade,  ///< not newer than the installed or confirmed release, or not built on it
};

/// How a manifest that reads well can still be refused.
enum class ManifestMismatch : std::uint8_t {
    None,       ///< the reader's fault (ReleaseVerdict::reading) decided
    Differs,    ///< the plan says otherwise
    KeyRefused, ///< a key "trust.add" names is no P-256 key
    NoKeyLeft,  ///< the trust change would leave no trusted key
};

/// A release check's answer and what it is about.
struct ReleaseVerdict {
    ReleaseFault fault = ReleaseFault::None;
    /// The manifest member the fault is about ("sequence", "files.core.pak.sha256",
    /// "trust.add[0]", "previousSequence" for the plan's); empty for the whole file.
    std::string member;
    /// Signature: the best verdict any trusted key gave (never Valid).
    SignatureVerdict signature = SignatureVerdict::Valid;
    /// Manifest: the reader's refusal, unless `mismatch` says otherwise.
    ManifestFault reading = ManifestFault::Malformed;
    ManifestMismatch mismatch = ManifestMismatch::None;
    /// Product: the product the manifest names.
    std::string product;
    /// Downgrade: the sequence refused and the one it had to pass (or equal, for
    /// "previousSequence").
    std::uint64_t sequence = 0;
    std::uint64_t floor = 0;

    bool ok() const { return fault == ReleaseFault::None; }
    /// ReleaseSignature, ReleaseManifest, ReleaseProduct, ReleaseDowngrade; Done for None.
    Step step() const;
    /// The fault's word for a trace line or a refusal: "invalid", "out-of-range", "differs",...
    std::string_view word() const;
    /// Done, or VerifyFailed at step() about the signature or manifest item, and the member.
    Outcome outcome() const;
};

/// A check's verdict and, when it passed, the store this installation holds once the release is
/// confirmed: its keys changed as the manifest says, its confirmedSequence the release's.
struct SignedRelease {
    ReleaseVerdict verdict;
    TrustStore confirmedStore;
};

/// Checks the bytes of a staged release's manifest and signature, in this order: the signature
/// under each trusted key; the manifest's reading; its product; its sequence, digests and sizes
/// against the plan's; the sequence against the installed "release.sequence" (when there is one,
/// which the plan's previousSequence must then equal) and the confirmed one; and its trust
/// change, whose added keys must be P-256 keys and which must leave a trusted key.
SignedRelease checkSignedRelease(const Installation& installation, const Plan& plan,
                                 std::string_view manifestBytes, std::string_view signatureBytes,
                                 const ReleaseTrust& trust);

}  // namespace tolvarine
