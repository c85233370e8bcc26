// Only the few shapes needed are read, each with DER's one encoding, so a reader of tags and
// lengths with every long or padded form refused is all the parsing there is.

#include "platform/der.h"

#include <algorithm>
#include <cstdint>

namespace tolvarine {
namespace {

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;

// A DER SubjectPublicKeyInfo of a named-curve P-256 key has exactly one encoding: these bytes
// (ecPublicKey, prime256v1, a 66-byte BIT STRING with no unused bits, the uncompressed-point
// marker), then X and Y.
constexpr unsigned char kP256KeyPrefix[] = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
    0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

// A DER PKCS#8 P-256 key as OpenSSL writes it: version 0, ecPublicKey with prime256v1, and an
// ECPrivateKey of version 1 holding d, then (after kP256PrivateInfix) the uncompressed point.
constexpr unsigned char kP256PrivatePrefix[] = {
    0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86,
    0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d,
    0x03, 0x01, 0x07, 0x04, 0x6d, 0x30, 0x6b, 0x02, 0x01, 0x01, 0x04, 0x20};
constexpr unsigned char kP256PrivateInfix[] = {0xa1, 0x44, 0x03, 0x42, 0x00, 0x04};

// The order n of the P-256 group.
constexpr unsigned char kP256Order[kP256Bytes] = {
    0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};

unsigned char byteAt(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

// Takes one element with `tag` off the front of `rest`. The length must be in its shortest form:
// short below 128, else 0x81 or 0x82 with no leading zero byte.
bool takeElement(std::string_view& rest, unsigned char tag, std::string_view& content) {
    if (rest.size() < 2 || byteAt(rest, 0) != tag) return false;
    std::size_t length = byteAt(rest, 1);
    std::size_t header = 2;
    if (length >= 0x80) {
        const std::size_t octets = length - 0x80;
        if (octets < 1 || octets > 2 || rest.size() < 2 + octets) return false;
        length = 0;
        for (std::size_t i = 0; i < octets; ++i) length = length << 8 | byteAt(rest, 2 + i);
        if (length < 0x80 || (octets == 2 && length < 0x100)) return false;
        header += octets;
    }
    if (rest.size() - header < length) return false;
    content = rest.substr(header, length);
    rest.remove_prefix(header + length);
    return true;
}

// A positive, minimally encoded INTEGER in [1, n-1], written big-endian into 32 bytes.
bool takeScalar(std::string_view integer, unsigned char* out) {
    if (integer.empty() || (byteAt(integer, 0) & 0x80) != 0) return false;
    if (byteAt(integer, 0) == 0 && integer.size() > 1) {
        if ((byteAt(integer, 1) & 0x80) == 0) return false;  // a padding byte DER forbids
        integer.remove_prefix(1);
    }
    if (integer.size() > kP256Bytes) return false;
    std::fill(out, out + kP256Bytes, 0);
    std::copy(integer.begin(), integer.end(), out + (kP256Bytes - integer.size()));
    const bool zero = std::all_of(out, out + kP256Bytes, [](unsigned char b) { return b == 0; });
    return !zero && std::lexicographical_compare(out, out + kP256Bytes, kP256Order,
                                                 kP256Order + kP256Bytes);
}

// The INTEGER of a 32-byte big-endian number: leading zeros dropped, one put back for a set top
// bit so that it stays positive.
std::string integerOf(const unsigned char* number) {
    std::size_t first = 0;
    while (first + 1 < kP256Bytes && number[first] == 0) ++first;
    std::string value(reinterpret_cast<const char*>(number + first), kP256Bytes - first);
    if ((number[first] & 0x80) != 0) value.insert(value.begin(), '\0');
    return std::string{static_cast<char>(kInteger), static_cast<char>(value.size())} + value;
}

template <std::size_t N>
std::string_view viewOf(const unsigned char (&bytes)[N]) {
    return {reinterpret_cast<const char*>(bytes), N};
}

template <std::size_t N>
std::string_view viewOf(const std::array<unsigned char, N>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), N};
}

// Takes `expected` off the front of `rest`; false when `rest` does not start with it.
bool takeFixed(std::string_view& rest, std::string_view expected) {
    if (rest.substr(0, expected.size()) != expected) return false;
    rest.remove_prefix(expected.size());
    return true;
}

// Fills `out` from the front of `rest`; false when `rest` is shorter.
template <std::size_t N>
bool takeBytes(std::string_view& rest, std::array<unsigned char, N>& out) {
    if (rest.size() < N) return false;
    std::copy(rest.begin(), rest.begin() + N, out.begin());
    rest.remove_prefix(N);
    return true;
}

}  // namespace

std::string encodeP256PublicKey(const P256Pair& point) {
    return std::string(viewOf(kP256KeyPrefix)) + std::string(viewOf(point));
}

std::optional<P256PrivateKey> decodeP256PrivateKey(std::string_view der) {
    P256PrivateKey key;
    if (!takeFixed(der, viewOf(kP256PrivatePrefix)) || !takeBytes(der, key.scalar) ||
        !takeFixed(der, viewOf(kP256PrivateInfix)) || !takeBytes(der, key.point) || !der.empty())
        return std::nullopt;
    return key;
}

std::string encodeP256PrivateKey(const P256PrivateKey& key) {
    return std::string(viewOf(kP256PrivatePrefix)) + std::string(viewOf(key.scalar)) +
           std::string(viewOf(kP256PrivateInfix)) + std::string(viewOf(key.point));
}

std::optional<P256Pair> decodeP256PublicKey(std::string_view der) {
    P256Pair point{};
    if (!takeFixed(der, viewOf(kP256KeyPrefix)) || !takeBytes(der, point) || !der.empty())
        return std::nullopt;
    return point;
}

std::optional<P256Pair> decodeP256Signature(std::string_view der) {
    std::string_view body;
    std::string_view r;
    std::string_view s;
    if (!takeElement(der, kSequence, body) || !der.empty()) return std::nullopt;
    if (!takeElement(body, kInteger, r) || !takeElement(body, kInteger, s) || !body.empty())
        return std::nullopt;
    P256Pair rs{};
    if (!takeScalar(r, rs.data()) || !takeScalar(s, rs.data() + kP256Bytes)) return std::nullopt;
    return rs;
}

std::string encodeP256Signature(const P256Pair& rs) {
    const std::string body = integerOf(rs.data()) + integerOf(rs.data() + kP256Bytes);
    return std::string{static_cast<char>(kSequence), static_cast<char>(body.size())} + body;
}

}  // namespace tolvarine
