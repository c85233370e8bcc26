#pragma once
// A signed release's verdict, and every way it is said: the trace line, the step and item of the
// result record, the application's refusal and the publisher's reason all come from here, so
// that a reason is worded in one place.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/exit_code.h"
#include "base/word_list.h"
#include "core/outcome.h"
#include "platform/result.h"
#include "release/release_manifest.h"
#include "release/trust_store.h"

namespace tolvarine {

/// The names of the two signed files among the plan's items.
inline constexpr std::string_view ManifestItemName = ExpectedItemNames[3];
inline constexpr std::string_view SignatureItemName = ExpectedItemNames[4];

/// Why no trusted key verified a signature, weakest first: a malformed signature is malformed
/// under every key, and a failing provider says nothing about the release, so both outrank a
/// plain "does not verify" when the keys' answers are joined.
#define TOLVARINE_SIGNATURE_FAULTS(X) \
    X(KeyRefused, "key-refused")      \
    X(Invalid, "invalid")             \
    X(ProviderFailed, "failed")       \
    X(Malformed, "malformed")

enum class SignatureFault : std::uint8_t { TOLVARINE_SIGNATURE_FAULTS(TOLVARINE_ENUM_VALUE) };

/// How a manifest that reads can still be refused: its word, and the reason's sentence.
#define TOLVARINE_MANIFEST_MISMATCHES(X)                                             \
    X(Differs, "differs", "the plan differs from the signed manifest")               \
    X(KeyRefused, "key-refused", "the key it adds is no P-256 key")                  \
    X(KeyRetired, "key-retired", "the key it adds was retired")                      \
    X(NoKeyLeft, "no-key-left", "the trust change would leave no trusted key")

enum class ManifestMismatch : std::uint8_t { TOLVARINE_MANIFEST_MISMATCHES(TOLVARINE_ENUM_VALUE) };

/// The release passed: the key that signed it (its id) and what it says. `confirmedStore` is the
/// store this installation holds once the release is confirmed, where the whole check made it.
struct ReleaseAccepted {
    std::string signer;
    ReleaseManifest manifest;
    TrustStore confirmedStore;
};

/// No trusted key verifies the signature over the manifest's bytes.
struct SignatureRefused {
    /// The strongest answer of any key.
    SignatureFault fault = SignatureFault::Invalid;
    /// ProviderFailed: the provider's error value.
    ErrorCode error = 0;
};

/// The manifest does not read: the reader's fault and the member it is about.
struct ManifestUnread {
    ManifestRefusal refusal;
};

/// The manifest reads but disagrees with the plan or the trust.
struct ManifestRefused {
    ManifestMismatch mismatch = ManifestMismatch::Differs;
    /// "sequence", "files.core.pak.sha256", "trust.add[0]", "trust.retire".
    std::string member;
};

/// The manifest names another product than the installation's.
struct ProductRefused {
    std::string product;
};

/// The signed sequence is not above the installed or confirmed one, or the plan is not built on
/// the installed one.
struct DowngradeRefused {
    /// "sequence", or "previousSequence" for the plan's.
    std::string member;
    /// The sequence refused and the one it had to pass (or equal, for "previousSequence").
    std::uint64_t sequence = 0;
    std::uint64_t floor = 0;
};

/// A release check's answer.
using ReleaseVerdict = std::variant<ReleaseAccepted, SignatureRefused, ManifestUnread,
                                    ManifestRefused, ProductRefused, DowngradeRefused>;

/// The release passed.
inline bool accepted(const ReleaseVerdict& verdict) {
    return std::holds_alternative<ReleaseAccepted>(verdict);
}

/// ReleaseSignature, ReleaseManifest, ReleaseProduct, ReleaseDowngrade; Done when accepted.
Step releaseStep(const ReleaseVerdict& verdict);

/// The fault's word: "invalid", "out-of-range", "differs", ...; the step's word for a product or
/// a downgrade; empty when accepted.
std::string_view releaseWord(const ReleaseVerdict& verdict);

/// The manifest member a refusal is about ("sequence", "files.core.pak.sha256", "trust.add[0]",
/// "previousSequence" for the plan's); empty for the whole file and when accepted.
std::string_view releaseMember(const ReleaseVerdict& verdict);

/// Done, or VerifyFailed at releaseStep about the signature or the manifest item, and the member.
Outcome releaseOutcome(const ReleaseVerdict& verdict);

/// The trace line of a refusal (not for an accepted release).
std::string releaseTraceLine(const ReleaseVerdict& verdict);

/// What the application is told of a refusal: the subject (the manifest member at fault,
/// "previous_sequence" for the plan's, else the signed file) and the rest of its sentence, the
/// fault's word last in brackets. `product` is the installation's.
std::string releaseSubject(const ReleaseVerdict& verdict);
std::string releaseWhy(const ReleaseVerdict& verdict, std::string_view product);

/// What the publisher's tool says of a refusal: VerifyFailed, or IoFailed when the system's
/// cryptography failed, and its line ("release.manifest.sig: not a DER ECDSA P-256 signature").
struct PublisherReason {
    ExitCode code = ExitCode::VerifyFailed;
    std::string line;
};
PublisherReason publisherReason(const ReleaseVerdict& verdict);

/// A manifest's refusal as the publisher's tool says it: "release.manifest.json: duplicate-member
/// at files".
std::string manifestRefusalLine(const ManifestRefusal& refusal);

}  // namespace tolvarine
