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

}  // namespace

std::optional<P256Pair> decodeP256PublicKey(std::string_view der) {
    constexpr std::size_t prefix = sizeof kP256KeyPrefix;
    if (der.size() != prefix + 2 * kP256Bytes) return std::nullopt;
    if (!std::equal(kP256KeyPrefix, kP256KeyPrefix + prefix, der.begin(),
                    [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }))
        return std::nullopt;
    P256Pair point{};
    std::copy(der.begin() + prefix, der.end(), point.begin());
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
