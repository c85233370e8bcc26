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

/// A P-256 private key: its scalar d, and its public point's X and Y.
struct P256PrivateKey {
    std::array<unsigned char, kP256Bytes> scalar{};
    P256Pair point{};
};

/// The DER SubjectPublicKeyInfo of a point, as `openssl pkey -pubout -outform DER` writes it.
std::string encodeP256PublicKey(const P256Pair& point);

/// The key of a DER PKCS#8 PrivateKeyInfo in the one form `openssl genpkey` writes for P-256
/// (named curve, the public point included); nothing for any other.
std::optional<P256PrivateKey> decodeP256PrivateKey(std::string_view der);

/// The DER PKCS#8 PrivateKeyInfo of a key, in the form decodeP256PrivateKey reads.
std::string encodeP256PrivateKey(const P256PrivateKey& key);

/// r and s of a strict DER ECDSA-Sig-Value (minimal lengths and integers, no sign bit, nothing
/// after it), each in [1, n-1] for the P-256 group order n; nothing otherwise.
std::optional<P256Pair> decodeP256Signature(std::string_view der);

/// The DER ECDSA-Sig-Value of r and s, as `openssl dgst -sign` writes it. Both must be in
/// [1, n-1]; decodeP256Signature reads it back.
std::string encodeP256Signature(const P256Pair& rs);

}  // namespace tolvarine
