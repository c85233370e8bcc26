#pragma once
// The answer of a signature check through the seam: the same verdicts on every system, because
// both decode the key and the signature with the same strict rules before the provider sees them.

#include <cstdint>

#include "platform/result.h"

namespace tolvarine {

/// How an ECDSA P-256 / SHA-256 signature check ended.
enum class SignatureVerdict : std::uint8_t {
    /// The signature verifies under the key over the message.
    Valid,
    /// Well-formed key and signature, but the signature does not verify.
    Invalid,
    /// The key is not an EC P-256 SubjectPublicKeyInfo with an uncompressed point: another curve
    /// or algorithm, explicit curve parameters, malformed or trailing bytes; or the provider
    /// found the point off the curve (OpenSSL does; Wine's CNG does not, and answers Invalid).
    KeyRefused,
    /// The signature is not a strict DER ECDSA-Sig-Value with r and s in [1, n-1].
    SignatureMalformed,
    /// The system's cryptography failed. The seam answers this as its error; the word is kept for
    /// the release's rule above it, which ranks a key whose check failed so.
    ProviderFailed,
};

/// The verdict of a check through the seam, ProviderFailed where the provider failed.
inline SignatureVerdict verdictOf(const Result<SignatureVerdict>& check) {
    return check ? *check : SignatureVerdict::ProviderFailed;
}

}  // namespace tolvarine
