#pragma once
// The DER forms of P-256 keys and signatures that stock tools write, decoded into the fixed-size
// numbers CNG takes, and back. Plain code on every system: both systems run every key and
// signature through these first, so that they refuse the same inputs.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

/// The bytes of one P-256 coordinate, scalar or signature half, big-endian.
inline constexpr std::size_t kP256Bytes = 32;

/// Two P-256 numbers side by side: a point's X and Y, or a signature's r and s.
using P256Pair = std::array<unsigned char, 2 * kP256Bytes>;

/// X and Y of the uncompressed point in an EC P-256 SubjectPublicKeyInfo (named curve
/// prime256v1), with nothing after it; nothing for another algorithm or curve, explicit curve
/// parameters, a compressed point or any other encoding. Whether the point lies on the curve is
/// the provider's check.
std::optional<P256Pair> decodeP256PublicKey(std::string_view der);

/// r and s of a strict DER ECDSA-Sig-Value (minimal lengths and integers, no sign bit, nothing
/// after it), each in [1, n-1] for the P-256 group order n; nothing otherwise.
std::optional<P256Pair> decodeP256Signature(std::string_view der);

/// The DER ECDSA-Sig-Value of r and s, as `openssl dgst -sign` writes it. Both must be in
/// [1, n-1]; decodeP256Signature reads it back.
std::string encodeP256Signature(const P256Pair& rs);

}  // namespace tolvarine
