// One table of keys and signatures, each with its verdict, that every system must answer alike.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/der.h"
#include "platform/system.h"
#include "support/files.h"
#include "support/signature_vectors.h"

namespace tolvarine {
namespace {

using namespace testing;

// Works on its own copy, so the shared vectors stay intact. XOR with 1 turns over the lowest bit,
// so the byte is sure to differ; at must lie below the size, as the index is not checked.
std::string flipped(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

// Strips the DER framing and keeps only the decoded bytes of the pair. The input has to decode,
// since the value is taken without a look at the error.
std::string rawPair(const std::string& der) {
    const P256Pair rs = decodeP256Signature(der).value();
    return std::string(rs.begin(), rs.end());
}

// Key, signature and message are std::string because they may hold zero bytes; verdict is the
// expected answer.
struct Case {
    const char* name;
    std::string key;
    std::string signature;
    std::string message;
    SignatureVerdict verdict;
};

// Each refused or malformed row spoils one input and keeps the others good, so its verdict can
// come from that input alone.
std::vector<Case> cases() {
    using enum SignatureVerdict;
    const std::string& sig = kSignature;
    // In the long-form row, substr(2) drops the tag and the short length, and 0x81 0x46 states the
    // length 70 in two bytes where DER demands one. The content is unchanged, so only a strict
    // decoder refuses it.
    return {
        {"made by openssl", kKey, sig, kMessage, Valid},
        {"r of 31 bytes", kKey, kShortSignature, kMessage, Valid},
        {"a message byte flipped", kKey, sig, flipped(kMessage, 3), Invalid},
        {"the last byte of s flipped", kKey, flipped(sig, sig.size() - 1), kMessage, Invalid},
        {"another P-256 key", kOtherKey, sig, kMessage, Invalid},
        {"an empty message", kKey, sig, "", Invalid},
        {"truncated", kKey, sig.substr(0, sig.size() - 1), kMessage, SignatureMalformed},
        {"a trailing byte", kKey, sig + '\0', kMessage, SignatureMalformed},
        {"empty", kKey, "", kMessage, SignatureMalformed},
        {"raw r and s", kKey, rawPair(sig), kMessage, SignatureMalformed},
        {"base64", kKey,
         "MEYCIQCQkKi2s860Y37fGqV2WGfZsyvOYMC9agRqmmXu8ozl5QIhAIR8MmoZZc2qM57nYp3JV5"
         "YIPWumHE9sAj5At1THTRlZ",
         kMessage, SignatureMalformed},
        {"a long-form length", kKey, "\x30\x81\x46" + sig.substr(2), kMessage, SignatureMalformed},
        {"a P-384 key", kP384Key, sig, kMessage, KeyRefused},
        {"a secp256k1 key", kSecp256k1Key, sig, kMessage, KeyRefused},
        {"an RSA key", kRsaKey, sig, kMessage, KeyRefused},
        {"a compressed point", kCompressedKey, sig, kMessage, KeyRefused},
        {"explicit curve parameters", kExplicitKey, sig, kMessage, KeyRefused},
        {"a key with a trailing byte", kKey + '\0', sig, kMessage, KeyRefused},
        {"a truncated key", kKey.substr(0, kKey.size() - 1), sig, kMessage, KeyRefused},
        {"an empty key", "", sig, kMessage, KeyRefused},
    };
}

TEST(Signature, EveryCaseGetsItsVerdict) {
    for (const Case& c : cases()) {
        const Result<SignatureVerdict> check =
            realSystem().verifySignature(c.key, c.signature, c.message);
        // A provider failure arrives as an error with no verdict to dereference, so it ends the
        // test here instead of being compared.
        ASSERT_TRUE(check) << c.name << " (error " << check.error().code << ")";
        EXPECT_EQ(*check, c.verdict) << c.name;
    }
}

// OpenSSL checks the point on reading the key; Wine's CNG does not on import, so there the point
// only fails to verify. Either way nothing signed is ever taken under it.
TEST(Signature, APointOffTheCurveIsNeverTrusted) {
    // An uncompressed point ends with its y coordinate, so the flip leaves the DER framing and x
    // intact and spoils only the point.
    const std::string key = flipped(kKey, kKey.size() - 1);
    const SignatureVerdict verdict =
        verdictOf(realSystem().verifySignature(key, kSignature, kMessage));
#ifdef _WIN32
    EXPECT_TRUE(verdict == SignatureVerdict::KeyRefused || verdict == SignatureVerdict::Invalid);
#else
    EXPECT_EQ(verdict, SignatureVerdict::KeyRefused);
#endif
}

// A key is usable exactly when a signature check would get past it.
TEST(Signature, AKeyIsUsableWhenNoCheckRefusesIt) {
    // Rows with a bad signature or message still expect a usable key: "truncated" expects true,
    // "an empty key" false.
    for (const Case& c : cases()) {
        const Result<bool> usable = realSystem().isUsablePublicKey(c.key);
        ASSERT_TRUE(usable) << c.name << " (error " << usable.error().code << ")";
        EXPECT_EQ(*usable, c.verdict != SignatureVerdict::KeyRefused) << c.name;
    }
}

TEST(Signature, APointOffTheCurveIsNoUsableKey) {
    const Result<bool> usable = realSystem().isUsablePublicKey(flipped(kKey, kKey.size() - 1));
    ASSERT_TRUE(usable) << "error " << usable.error().code;
    // Skips only when Wine did accept the point; a refusal there goes on to the check below.
    if (*usable && runningUnderWine())
        GTEST_SKIP() << "Wine's CNG imports a point off the curve; only a real Windows refuses it";
    EXPECT_FALSE(*usable);
}

// A caller may verify on several threads; every one must get the same answer.
TEST(Signature, ConcurrentChecksAgree) {
    std::vector<std::thread> threads;
    // All eight slots exist before a thread starts, so each thread writes its own element and
    // nothing is reallocated. The initial ProviderFailed makes a slot that was never written fail
    // the comparison.
    std::vector<SignatureVerdict> verdicts(8, SignatureVerdict::ProviderFailed);
    for (std::size_t i = 0; i < verdicts.size(); ++i)
        threads.emplace_back([&verdicts, i] {
            // Slots 0, 2, 4 and 6 check the signed message, the odd ones another, so a result
            // mixed up between threads would show.
            const bool good = i % 2 == 0;
            verdicts[i] = verdictOf(
                realSystem().verifySignature(kKey, kSignature, good ? kMessage : "other"));
        });
    // The verdicts may be read only once every writer has been joined.
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < verdicts.size(); ++i)
        EXPECT_EQ(verdicts[i], i % 2 == 0 ? SignatureVerdict::Valid : SignatureVerdict::Invalid);
}

}  // namespace
}  // namespace tolvarine
