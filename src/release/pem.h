#pragma once
// Public keys as text: one PEM "PUBLIC KEY" block (a SubjectPublicKeyInfo in base64, as
// `openssl pkey -pubout` writes it), and the key id that names a key in manifests and stores.

#include <optional>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace tolvarine {

/// The block's first and last lines.
inline constexpr std::string_view PemBeginLine = "-----BEGIN PUBLIC KEY-----";
inline constexpr std::string_view PemEndLine = "-----END PUBLIC KEY-----";

/// The DER bytes of `pem` when it is exactly one block: the begin line, one or more lines of
/// base64 (each 64 characters but the last, which holds 1 to 64; padding only at the end, its
/// unused bits zero), and the end line. Lines end in LF or CRLF; the last line end may be
/// missing. Nothing for any other text: another label, a blank or overlong line, any byte
/// before or after the block.
std::optional<std::string> publicKeyDer(std::string_view pem);

/// The block for `der` as `openssl pkey -pubout` writes it: LF line ends, a final LF included.
/// publicKeyDer reads it back to `der` for any non-empty `der`.
std::string publicKeyPem(std::string_view der);

/// The key's id: the lowercase hex SHA-256 of its DER bytes, through the System's SHA-256.
/// Nothing when the System cannot hash.
std::optional<std::string> keyId(System& system, std::string_view der);

}  // namespace tolvarine
