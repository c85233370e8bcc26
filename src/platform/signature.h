#pragma once
// The answer of a signature check through the seam: the same verdicts on every system, because
// both decode the key and the signature with the same strict rules before the provider sees them.

#include <cstdint>

#include "platform/io_result.h"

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
    /// The system's cryptography failed; `error` holds its answer.
    ProviderFailed,
};

/// A verdict, and on ProviderFailed the provider's error value (an NTSTATUS on Windows, an
/// OpenSSL error code on Linux; neither is an errno or a Win32 error for errorText).
struct [[nodiscard]] SignatureCheck {
    SignatureVerdict verdict = SignatureVerdict::ProviderFailed;
    ErrorCode error = 0;
};

}  // namespace tolvarine
