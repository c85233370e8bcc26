/*
 * Runs sample keys and signatures through the DER codec, comparing the decoded numbers with slices
 * of the encoded bytes and encoding them back. The samples come from the shared vectors, while
 * signatureOf builds further signatures from hex, well formed or not, for the refusal table. The
 * slices rest on the layout of each sample, so a replaced sample may need other offsets.
 */
#include "platform/der.h"

#include <gtest/gtest.h>

#include <string>

#include "support/signature_vectors.h"

namespace tolvarine {
namespace {

using testing::fromHex;
using testing::kKey;
using testing::kPrivateKeyDer;
using testing::kShortSignature;
using testing::kSignature;

std::string textOf(const P256Pair& pair) { return std::string(pair.begin(), pair.end()); }

// An ECDSA-Sig-Value of two INTEGERs given as their content in hex.
std::string signatureOf(const std::string& r, const std::string& s) {
    // Each length is a single byte, so the body must stay below 128 bytes to be valid DER. Nothing
    // is padded or checked here: the caller adds the "00" that a set top bit needs.
    const std::string body = "\x02" + std::string(1, static_cast<char>(r.size() / 2)) +
                             fromHex(r) + "\x02" +
                             std::string(1, static_cast<char>(s.size() / 2)) + fromHex(s);
    return "\x30" + std::string(1, static_cast<char>(body.size())) + body;
}

const std::string kOrder = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
const std::string kBelowOrder =
    "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550";

TEST(DerPublicKey, GivesTheUncompressedPointsCoordinates) {
    const auto point = decodeP256PublicKey(kKey);
    ASSERT_TRUE(point);
    // The fixed prefix takes 27 bytes; X and Y are the 64 after it.
    EXPECT_EQ(textOf(*point), kKey.substr(27));
}

TEST(DerPublicKey, EncodingGivesBackTheSameBytes) {
    EXPECT_EQ(encodeP256PublicKey(decodeP256PublicKey(kKey).value()), kKey);
}

TEST(DerPrivateKey, ReadsTheFormOpensslWritesAndWritesItBack) {
    const auto key = decodeP256PrivateKey(kPrivateKeyDer);
    ASSERT_TRUE(key);
    EXPECT_EQ(textOf(key->point), kKey.substr(27));
    // The scalar follows the 36 bytes of the private key's prefix.
    EXPECT_EQ(std::string(key->scalar.begin(), key->scalar.end()), kPrivateKeyDer.substr(36, 32));
    EXPECT_EQ(encodeP256PrivateKey(*key), kPrivateKeyDer);
    EXPECT_FALSE(decodeP256PrivateKey(kPrivateKeyDer + '\0'));
    EXPECT_FALSE(decodeP256PrivateKey(kPrivateKeyDer.substr(0, kPrivateKeyDer.size() - 1)));
    EXPECT_FALSE(decodeP256PrivateKey(kKey));
}

TEST(DerSignature, OpensslSignaturesGiveRAndSInThirtyTwoBytesEach) {
    const auto rs = decodeP256Signature(kSignature);
    ASSERT_TRUE(rs);
    // Both integers have a padding zero here: r starts after 30 len 02 21 00, at 5, and s after 32
    // bytes of r and another 02 21 00, at 40.
    EXPECT_EQ(textOf(*rs), kSignature.substr(5, 32) + kSignature.substr(40, 32));
    const auto padded = decodeP256Signature(kShortSignature);
    ASSERT_TRUE(padded);
    // This r has only 31 bytes, so decoding must put a zero in front to fill its 32-byte half.
    EXPECT_EQ(textOf(*padded), '\0' + kShortSignature.substr(4, 31) +
                                   kShortSignature.substr(37, 32));
}

TEST(DerSignature, EncodingGivesBackTheSameBytes) {
    for (const std::string& der : {kSignature, kShortSignature, signatureOf("01", "7f")})
        EXPECT_EQ(encodeP256Signature(decodeP256Signature(der).value()), der);
}

TEST(DerSignature, RefusesEveryFormButStrictDerInRange) {
    const std::string s = "7f";
    const struct {
        const char* name;
        // A std::string with an explicit count, where needed, keeps the zero bytes that would end
        // a plain literal.
        std::string der;
    } refused[] = {
        {"r zero", signatureOf("00", s)},
        {"r the group order", signatureOf("00" + kOrder, s)},
        {"s above the group order", signatureOf(s, "00" + std::string(64, 'f'))},
        {"negative r", signatureOf("80", s)},
        {"a padding zero", signatureOf("007f", s)},
        {"33 bytes without padding", signatureOf("01" + kBelowOrder, s)},
        {"an empty integer", signatureOf("", s)},
        {"one integer", "\x30\x03\x02\x01\x01"},
        {"three integers", "\x30\x09\x02\x01\x01\x02\x01\x01\x02\x01\x01"},
        {"a set for the sequence", "\x31\x06\x02\x01\x01\x02\x01\x01"},
        {"a bit string for r", "\x30\x06\x03\x01\x01\x02\x01\x01"},
        {"an indefinite length", std::string("\x30\x80\x02\x01\x01\x02\x01\x01\x00\x00", 10)},
        {"a long-form integer length", "\x30\x07\x02\x81\x01\x01\x02\x01\x01"},
        {"a sequence length past the end", "\x30\x07\x02\x01\x01\x02\x01\x01"},
        {"an integer length past the end", "\x30\x06\x02\x01\x01\x02\x02\x01"},
    };
    for (const auto& c : refused) EXPECT_FALSE(decodeP256Signature(c.der)) << c.name;
    // The largest value allowed, n-1, passes with the same leading zero, so the group order above
    // is refused for its value and not its form.
    EXPECT_TRUE(decodeP256Signature(signatureOf("00" + kBelowOrder, "01")));
}

}  // namespace
}  // namespace tolvarine
