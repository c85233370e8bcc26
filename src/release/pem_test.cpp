/*
 * Checks that a public key block and its DER bytes turn into each other without loss, that text
 * which is not exactly one such block is refused, and that the key id matches known digests. The
 * good blocks come from the shared test keys. The malformed ones are mostly made from these by
 * small edits, so that each breaks the form at a chosen place.
 */
#include "release/pem.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_keys.h"

namespace tolvarine {
namespace {

using namespace testing;

// Replaces the first match. A `from` that does not occur fails the test here, so a case cannot
// pass on a block that was never changed.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    std::string out(text);
    const std::size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? out : out.replace(at, from.size(), to);
}

TEST(Pem, ReadsWhatOpensslWritesAndWritesItBackByteForByte) {
    const std::string der = bytesFromHex(KeyADerHex);
    EXPECT_EQ(publicKeyDer(KeyAPem), der);
    EXPECT_EQ(publicKeyPem(der), KeyAPem);
    for (const std::string_view pem : {KeyBPem, RsaKeyPem}) {
        const std::optional<std::string> read = publicKeyDer(pem);
        ASSERT_TRUE(read) << pem;
        EXPECT_EQ(publicKeyPem(*read), pem);
    }
}

TEST(Pem, AcceptsCrlfLineEndsAndAMissingLastLineEnd) {
    const std::string der = bytesFromHex(KeyADerHex);
    std::string crlf;
    for (const char c : KeyAPem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(publicKeyDer(crlf), der);
    // Takes off the final LF alone; the end line stays complete.
    EXPECT_EQ(publicKeyDer(KeyAPem.substr(0, KeyAPem.size() - 1)), der);
}

TEST(Pem, EncodesEveryLengthSoThatItDecodesBack) {
    std::string der;
    // Grows the key by a byte a round, which covers each padding and full lines: 48 bytes make
    // exactly 64 characters, 49 start a second line.
    for (int n = 1; n <= 200; ++n) {
        der += static_cast<char>(n * 37);
        EXPECT_EQ(publicKeyDer(publicKeyPem(der)), der) << n;
    }
}

TEST(Pem, RefusesAnythingButOnePublicKeyBlock) {
    const std::string a(KeyAPem);
    // The label case replaces twice because each call changes one match: first the begin line,
    // then the end line.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"another label", replaced(replaced(a, "PUBLIC KEY", "EC PRIVATE KEY"), "PUBLIC KEY",
                                   "EC PRIVATE KEY")},
        {"an rsa label", replaced(a, "BEGIN PUBLIC", "BEGIN RSA PUBLIC")},
        {"a character outside base64", replaced(a, "MFkw", "MF*w")},
        {"base64url", replaced(a, "D+iJ", "D-iJ")},
        {"padding inside", replaced(a, "MFkw", "MF==")},
        {"unused bits set", replaced(a, "iw6ow==", "iw6ox==")},
        {"a short line before the last", replaced(a, "TU3u\n", "TU3\n")},
        {"an overlong line", replaced(a, "TU3u\n", "TU3uk\n")},
        {"a blank line inside", replaced(a, "TU3u\n", "TU3u\n\n")},
        {"no body", "-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n"},
        {"text after the block", a + "junk\n"},
        {"a blank line after the block", a + "\n"},
        {"text before the block", "x\n" + a},
        {"a second block", a + a},
        {"no end line", a.substr(0, a.find("-----END"))},
        {"a lone CR inside a line", replaced(a, "MFkw", "MF\rkw")},
        {"white space at a line's end", replaced(a, "TU3u\n", "TU3u \n")},
        {"nothing", ""},
    };
    for (const auto& c : cases) EXPECT_FALSE(publicKeyDer(c.text)) << c.name;
}

// A line of 63 inside the block is refused even where the body it joins into decodes: one
// character moved from the end of a full line to the start of the last keeps the same base64.
TEST(Pem, RefusesALineOfSixtyThreeInsideTheBlockThoughItsBodyDecodes) {
    // Each pair holds the same characters with the line end one place earlier, so joinedBody's
    // length rule is what refuses it and not decodeBase64.
    const struct {
        std::string_view pem;
        std::string_view from, to;
    } cases[] = {
        {KeyAPem, "TU3u\nkK6X", "TU3\nukK6X"},
        {RsaKeyPem, "7N3d5wIEEQKqsJPnPM7y\nDwIDAQAB", "7N3d5wIEEQKqsJPnPM7\nyDwIDAQAB"},
    };
    for (const auto& c : cases) {
        const std::string moved = replaced(c.pem, c.from, c.to);
        // The position of the moved line end. From there the check below goes back to the line end
        // before it and counts 63 characters between them.
        const std::size_t end = moved.find(c.to) + c.to.find('\n');
        ASSERT_EQ(end - (moved.rfind('\n', end - 1) + 1), 63u) << c.from;
        EXPECT_FALSE(publicKeyDer(moved)) << c.from;
    }
}

TEST(Pem, KeyIdIsTheSha256OfTheDerAsSha256sumPrintsIt) {
    EXPECT_EQ(keyId(realSystem(), bytesFromHex(KeyADerHex)), KeyAId);
    for (const auto& [pem, id] : {std::pair{KeyBPem, KeyBId}, std::pair{RsaKeyPem, RsaKeyId}})
        EXPECT_EQ(keyId(realSystem(), publicKeyDer(pem).value_or("")), id);
}

}  // namespace
}  // namespace tolvarine
