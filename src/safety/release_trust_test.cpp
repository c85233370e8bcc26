/*
 * Runs checkSignedRelease over a manifest and signature held in memory, against a plan and
 * installation that a fixture supplies. A test starts from a Check that passes as built, edits its
 * manifest, signature, plan or trust, and calls run, which signs the edited manifest with key 0
 * unless told not to. The refusals are rows of a table, with the expected fault, member and word
 * beside the edit that causes them; separate tests cover the accepted release, the sequence floor
 * and the key rotation.
 */
#include "safety/release_trust.h"

#include <gtest/gtest.h>

#include <functional>

#include "record/pem.h"
#include "record/sequence_file.h"
#include "support/signed_release.h"
#include "support/test_keys.h"

namespace tolvarine {
namespace {

using testing::ReleaseFixture;
using testing::testKeyPair;
using namespace std::string_literals;

// Replaces the first occurrence only. When `from` is absent the expectation fails and the text
// comes back unchanged, so a case whose pattern no longer matches the fixture's manifest can't go
// unnoticed.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TrustedKey trusted(const KeyPair& key) {
    return trustedKeys(realSystem(), {&key.publicKeyDer, 1}).value().front();
}

// One release check: the fixture's release signed by key 0, which the store trusts.
struct Check {
    // Stays declared above `manifest`, whose initializer reads it: members are initialized in
    // declaration order.
    ReleaseFixture fixture;
    std::string manifest = testing::manifestFor(fixture);
    std::string signature;
    ReleaseTrust trust{std::string(testing::TestProduct), {trusted(testKeyPair(0))}, {}, {}};
    // When true, run signs the manifest after the edits, so an altered manifest gets past the
    // signature check and is refused for its own fault. A case that supplies a signature must
    // clear this, or run overwrites it.
    bool resign = true;

    SignedRelease run() {
        if (resign) signature = testing::signedBy(testKeyPair(0).privateKey, manifest);
        return checkSignedRelease(fixture.installation(), fixture.plan(), manifest, signature,
                                  trust);
    }
};

TEST(ReleaseTrust, AReleaseSignedByATrustedKeyPassesAndRaisesTheFloor) {
    Check check;
    const SignedRelease release = check.run();
    ASSERT_TRUE(release.verdict.ok()) << release.verdict.word() << " " << release.verdict.member;
    EXPECT_EQ(release.verdict.outcome().code, ExitCode::Ok);
    EXPECT_EQ(release.confirmedStore,
              (TrustStore{std::string(testing::TestProduct), {testKeyPair(0).publicKeyDer}, 42}));
}

TEST(ReleaseTrust, AnyTrustedKeyWillDoBuiltInOnesIncluded) {
    Check check;
    // The store trusts only a key that did not sign; the signature verifies through the built-in
    // key alone.
    check.trust.stored = {trusted(testKeyPair(1))};
    check.trust.builtIn = {trusted(testKeyPair(0))};
    EXPECT_TRUE(check.run().verdict.ok());
}

// The member of the array one level too deep: the top-level object is the first of the levels.
std::string deepMember() {
    // The object is level 1 and the array "app" level 2, so each "[0]" names one level more. If
    // the limit were 4, the loop would append three, and "app[0][0][0]" is level 5, the first
    // beyond it.
    std::string member = "app";
    for (std::size_t depth = 2; depth <= MaxManifestDepth; ++depth) member += "[0]";
    return member;
}

void retireKey0(Check& c) {
    // Key 0 still signs this release, and the signature passes because the retirement counts only
    // for the store to be; the refusal comes from the trust change, which would leave no key.
    c.manifest = testing::manifestFor(c.fixture, TrustChange{{}, {trusted(testKeyPair(0)).id}});
}

// One row: `change` edits a passing Check, and the rest is what the verdict must then say. An
// empty `member` means the fault is about the whole file or names no member.
const struct Refusal {
    const char* name;
    std::function<void(Check&)> change;
    ReleaseFault fault;
    std::string member;
    std::string word;
} Refusals[] = {
    {"signed by an untrusted key", [](Check& c) {
         c.resign = false;
         c.signature = testing::signedBy(testKeyPair(1).privateKey, c.manifest);
     }, ReleaseFault::Signature, "", "invalid"},
    {"a signature over other bytes", [](Check& c) {
         c.resign = false;
         // The signed bytes end in a space that the checked manifest lacks: the signature covers
         // exact bytes, even whitespace that JSON ignores.
         c.signature = testing::signedBy(testKeyPair(0).privateKey, c.manifest + " ");
     }, ReleaseFault::Signature, "", "invalid"},
    {"a truncated signature", [](Check& c) {
         c.resign = false;
         c.signature = testing::signedBy(testKeyPair(0).privateKey, c.manifest);
         // The DER length now promises one byte more than there is, so the signature is malformed
         // rather than merely invalid.
         c.signature.pop_back();
     }, ReleaseFault::Signature, "", "malformed"},
    {"an oversized signature", [](Check& c) {
         c.resign = false;
         // The `s` suffix keeps the NUL as a one-character string; a plain "\0" literal would
         // append nothing.
         c.signature = testing::signedBy(testKeyPair(0).privateKey, c.manifest) + "\0"s;
     }, ReleaseFault::Signature, "", "malformed"},
    {"r and s side by side, not DER", [](Check& c) {
         c.resign = false;
         // 64 bytes is the length of two raw P-256 integers, but DER would open with the sequence
         // tag 0x30, not 0x11.
         c.signature = std::string(64, '\x11');
     }, ReleaseFault::Signature, "", "malformed"},
    {"a trusted key of another algorithm only", [](Check& c) {
         c.trust.stored = {{std::string(testing::RsaKeyId), *publicKeyDer(testing::RsaKeyPem)}};
     }, ReleaseFault::Signature, "", "key-refused"},
    {"a byte order mark", [](Check& c) { c.manifest = "\xEF\xBB\xBF" + c.manifest; },
     ReleaseFault::Manifest, "", "byte-order-mark"},
    {"deep nesting", [](Check& c) {
         // The arrays must nest deeper than MaxManifestDepth; the member expected is the first one
         // past the limit, not the innermost.
         c.manifest = replaced(c.manifest, "{\n", "{\"app\": " + std::string(40, '[') +
                                                      std::string(40, ']') + ",\n");
     }, ReleaseFault::Manifest, deepMember(), "too-deep"},
    {"a sequence above 2^64 - 1", [](Check& c) {
         // This is 2^64, the smallest value that no longer fits the 64-bit sequence.
         c.manifest = replaced(c.manifest, "\"sequence\": 42", "\"sequence\": 18446744073709551616");
     }, ReleaseFault::Manifest, "sequence", "out-of-range"},
    {"a missing file member", [](Check& c) {
         // Renaming leaves one file missing and one unexpected; the verdict names the unexpected
         // one.
         c.manifest = replaced(c.manifest, "\"media.pak\"", "\"other.pak\"");
     }, ReleaseFault::Manifest, "files.other.pak", "extra"},
    {"a member twice", [](Check& c) {
         c.manifest = replaced(c.manifest, "\"sequence\": 42", "\"sequence\": 42, \"sequence\": 43");
     }, ReleaseFault::Manifest, "sequence", "duplicate-member"},
    {"another product", [](Check& c) { c.manifest = testing::manifestFor(c.fixture, {}, "other"); },
     ReleaseFault::Product, "", "release-product"},
    {"another sequence than the plan's", [](Check& c) { c.fixture.plan().nextSequence = 43; },
     ReleaseFault::Manifest, "sequence", "differs"},
    {"another digest than the plan's", [](Check& c) { c.fixture.plan().items[1].sha256[0] ^= 1; },
     ReleaseFault::Manifest, "files.things.pak.sha256", "differs"},
    {"another size than the plan's", [](Check& c) { c.fixture.plan().items[2].size += 1; },
     ReleaseFault::Manifest, "files.media.pak.size", "differs"},
    {"not above release.sequence", [](Check& c) {
         // Equal is already too low: the release's 42 must exceed the installed 42. A failed
         // ASSERT here leaves only the lambda, and the row's check still runs.
         ASSERT_TRUE(writeSequenceFile(c.fixture.installation(), 42).ok());
     }, ReleaseFault::Downgrade, "sequence", "release-downgrade"},
    {"not built on release.sequence", [](Check& c) {
         // 42 is above 40, so the sequence itself passes; the refusal is that the plan's
         // previousSequence is not 40.
         ASSERT_TRUE(writeSequenceFile(c.fixture.installation(), 40).ok());
     }, ReleaseFault::Downgrade, "previousSequence", "release-downgrade"},
    {"not above the confirmed sequence", [](Check& c) { c.trust.confirmedSequence = 42; },
     ReleaseFault::Downgrade, "sequence", "release-downgrade"},
    {"retiring the last trusted key", retireKey0, ReleaseFault::Manifest, "trust.retire",
     "no-key-left"},
    {"adding a key of another algorithm", [](Check& c) {
         c.manifest = testing::manifestFor(
             c.fixture, TrustChange{{*publicKeyDer(testing::RsaKeyPem)}, {}});
     }, ReleaseFault::Manifest, "trust.add[0]", "key-refused"},
};

TEST(ReleaseTrust, RefusesEachFaultWithItsStepAndMember) {
    for (const Refusal& r : Refusals) {
        // A fresh Check for each row, so that no edit or written sequence file carries over to the
        // next.
        Check check;
        r.change(check);
        const SignedRelease release = check.run();
        EXPECT_EQ(release.verdict.fault, r.fault) << r.name;
        EXPECT_EQ(release.verdict.member, r.member) << r.name;
        EXPECT_EQ(release.verdict.word(), r.word) << r.name;
        const Outcome outcome = release.verdict.outcome();
        EXPECT_EQ(outcome.code, ExitCode::VerifyFailed) << r.name;
        EXPECT_EQ(outcome.step, release.verdict.step()) << r.name;
    }
}

TEST(ReleaseTrust, ADowngradeNamesTheSequenceAndItsFloor) {
    Check check;
    // The release's 42 is below this floor of 50, and the verdict must report both numbers.
    check.trust.confirmedSequence = 50;
    const ReleaseVerdict verdict = check.run().verdict;
    EXPECT_EQ(verdict.step(), Step::ReleaseDowngrade);
    EXPECT_EQ(verdict.sequence, 42u);
    EXPECT_EQ(verdict.floor, 50u);
}

// The rotation of one release: the store trusts only the added key once it is confirmed, and a
// built-in key survives its own retirement.
TEST(ReleaseTrust, ARotationAddsAndRetiresInTheStoreToBe) {
    Check check;
    const TrustedKey a = trusted(testKeyPair(0)), b = trusted(testKeyPair(1));
    check.manifest = testing::manifestFor(check.fixture, TrustChange{{b.der}, {a.id}});
    EXPECT_EQ(check.run().confirmedStore.keys, std::vector<std::string>{b.der});
    // With the store empty, the built-in key is the only one trusted; retiring it is accepted and
    // it still appears among the confirmed keys, unlike the stored key above.
    check.trust.stored = {};
    check.trust.builtIn = {a};
    check.manifest = testing::manifestFor(check.fixture, TrustChange{{}, {a.id}});
    EXPECT_EQ(check.run().confirmedStore.keys, std::vector<std::string>{a.der});
}

}  // namespace
}  // namespace tolvarine
