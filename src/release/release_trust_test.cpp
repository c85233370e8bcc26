#include "release/release_trust.h"

#include <gtest/gtest.h>

#include <functional>

#include "record/sequence_file.h"
#include "release/pem.h"
#include "support/signed_release.h"
#include "support/test_keys.h"

namespace tolvarine {
namespace {

using testing::ReleaseFixture;
using testing::testKeyPair;
using namespace std::string_literals;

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
    ReleaseFixture fixture;
    std::string manifest = testing::manifestFor(fixture);
    std::string signature;
    ReleaseTrust trust{std::string(testing::TestProduct), {trusted(testKeyPair(0))}, {}, {}};
    bool resign = true;

    ReleaseVerdict run() {
        if (resign) signature = testing::signedBy(testKeyPair(0).privateKey, manifest);
        return checkSignedRelease(fixture.installation(), fixture.plan(), manifest, signature,
                                  trust);
    }
};

TEST(ReleaseTrust, AReleaseSignedByATrustedKeyPassesAndRaisesTheFloor) {
    Check check;
    const ReleaseVerdict verdict = check.run();
    ASSERT_TRUE(accepted(verdict)) << releaseWord(verdict) << " " << releaseMember(verdict);
    EXPECT_EQ(releaseOutcome(verdict).code, ExitCode::Ok);
    const ReleaseAccepted& release = std::get<ReleaseAccepted>(verdict);
    EXPECT_EQ(release.signer, trusted(testKeyPair(0)).id);
    EXPECT_EQ(release.manifest.sequence, 42u);
    EXPECT_EQ(release.confirmedStore,
              (TrustStore{std::string(testing::TestProduct), {testKeyPair(0).publicKeyDer}, 42}));
}

TEST(ReleaseTrust, AnyTrustedKeyWillDoBuiltInOnesIncluded) {
    Check check;
    check.trust.stored = {trusted(testKeyPair(1))};
    check.trust.builtIn = {trusted(testKeyPair(0))};
    const ReleaseVerdict verdict = check.run();
    ASSERT_TRUE(accepted(verdict)) << releaseWord(verdict);
    EXPECT_EQ(std::get<ReleaseAccepted>(verdict).signer, trusted(testKeyPair(0)).id);
}

// The member of the array one level too deep: the top-level object is the first of the levels.
std::string deepMember() {
    std::string member = "app";
    for (std::size_t depth = 2; depth <= MaxManifestDepth; ++depth) member += "[0]";
    return member;
}

void retireKey0(Check& c) {
    c.manifest = testing::manifestFor(c.fixture, TrustChange{{}, {trusted(testKeyPair(0)).id}});
}

const struct Refusal {
    const char* name;
    std::function<void(Check&)> change;
    Step step;
    std::string member;
    std::string word;
} Refusals[] = {
    {"signed by an untrusted key", [](Check& c) {
         c.resign = false;
         c.signature = testing::signedBy(testKeyPair(1).privateKey, c.manifest);
     }, Step::ReleaseSignature, "", "invalid"},
    {"a signature over other bytes", [](Check& c) {
         c.resign = false;
         c.signature = testing::signedBy(testKeyPair(0).privateKey, c.manifest + " ");
     }, Step::ReleaseSignature, "", "invalid"},
    {"a truncated signature", [](Check& c) {
         c.resign = false;
         c.signature = testing::signedBy(testKeyPair(0).privateKey, c.manifest);
         c.signature.pop_back();
     }, Step::ReleaseSignature, "", "malformed"},
    {"an oversized signature", [](Check& c) {
         c.resign = false;
         c.signature = testing::signedBy(testKeyPair(0).privateKey, c.manifest) + "\0"s;
     }, Step::ReleaseSignature, "", "malformed"},
    {"r and s side by side, not DER", [](Check& c) {
         c.resign = false;
         c.signature = std::string(64, '\x11');
     }, Step::ReleaseSignature, "", "malformed"},
    {"a trusted key of another algorithm only", [](Check& c) {
         c.trust.stored = {{std::string(testing::RsaKeyId), *publicKeyDer(testing::RsaKeyPem)}};
     }, Step::ReleaseSignature, "", "key-refused"},
    {"a byte order mark", [](Check& c) { c.manifest = "\xEF\xBB\xBF" + c.manifest; },
     Step::ReleaseManifest, "", "byte-order-mark"},
    {"deep nesting", [](Check& c) {
         c.manifest = replaced(c.manifest, "{\n", "{\"app\": " + std::string(40, '[') +
                                                      std::string(40, ']') + ",\n");
     }, Step::ReleaseManifest, deepMember(), "too-deep"},
    {"a sequence above 2^64 - 1", [](Check& c) {
         c.manifest = replaced(c.manifest, "\"sequence\": 42", "\"sequence\": 18446744073709551616");
     }, Step::ReleaseManifest, "sequence", "out-of-range"},
    {"a missing file member", [](Check& c) {
         c.manifest = replaced(c.manifest, "\"media.pak\"", "\"other.pak\"");
     }, Step::ReleaseManifest, "files.other.pak", "extra"},
    {"a member twice", [](Check& c) {
         c.manifest = replaced(c.manifest, "\"sequence\": 42", "\"sequence\": 42, \"sequence\": 43");
     }, Step::ReleaseManifest, "sequence", "duplicate-member"},
    {"another product", [](Check& c) { c.manifest = testing::manifestFor(c.fixture, {}, "other"); },
     Step::ReleaseProduct, "", "release-product"},
    {"another sequence than the plan's", [](Check& c) { c.fixture.plan().nextSequence = 43; },
     Step::ReleaseManifest, "sequence", "differs"},
    {"another digest than the plan's", [](Check& c) { c.fixture.plan().items[1].sha256[0] ^= 1; },
     Step::ReleaseManifest, "files.things.pak.sha256", "differs"},
    {"another size than the plan's", [](Check& c) { c.fixture.plan().items[2].size += 1; },
     Step::ReleaseManifest, "files.media.pak.size", "differs"},
    {"not above release.sequence", [](Check& c) {
         ASSERT_TRUE(writeSequenceFile(c.fixture.installation(), 42).ok());
     }, Step::ReleaseDowngrade, "sequence", "release-downgrade"},
    {"not built on release.sequence", [](Check& c) {
         ASSERT_TRUE(writeSequenceFile(c.fixture.installation(), 40).ok());
     }, Step::ReleaseDowngrade, "previousSequence", "release-downgrade"},
    {"not above the confirmed sequence", [](Check& c) { c.trust.confirmedSequence = 42; },
     Step::ReleaseDowngrade, "sequence", "release-downgrade"},
    {"retiring the last trusted key", retireKey0, Step::ReleaseManifest, "trust.retire",
     "no-key-left"},
    {"adding a key of another algorithm", [](Check& c) {
         c.manifest = testing::manifestFor(
             c.fixture, TrustChange{{*publicKeyDer(testing::RsaKeyPem)}, {}});
     }, Step::ReleaseManifest, "trust.add[0]", "key-refused"},
};

TEST(ReleaseTrust, RefusesEachFaultWithItsStepAndMember) {
    for (const Refusal& r : Refusals) {
        Check check;
        r.change(check);
        const ReleaseVerdict verdict = check.run();
        EXPECT_EQ(releaseStep(verdict), r.step) << r.name;
        EXPECT_EQ(releaseMember(verdict), r.member) << r.name;
        EXPECT_EQ(releaseWord(verdict), r.word) << r.name;
        const Outcome outcome = releaseOutcome(verdict);
        EXPECT_EQ(outcome.code, ExitCode::VerifyFailed) << r.name;
        EXPECT_EQ(outcome.step, r.step) << r.name;
    }
}

TEST(ReleaseTrust, ADowngradeNamesTheSequenceAndItsFloor) {
    Check check;
    check.trust.confirmedSequence = 50;
    const ReleaseVerdict verdict = check.run();
    ASSERT_TRUE(std::holds_alternative<DowngradeRefused>(verdict)) << releaseWord(verdict);
    EXPECT_EQ(std::get<DowngradeRefused>(verdict).sequence, 42u);
    EXPECT_EQ(std::get<DowngradeRefused>(verdict).floor, 50u);
}

std::vector<std::string> confirmedKeys(const ReleaseVerdict& verdict) {
    const ReleaseAccepted* release = std::get_if<ReleaseAccepted>(&verdict);
    return release ? release->confirmedStore.keys : std::vector<std::string>{"refused"};
}

// The rotation of one release: the store trusts only the added key once it is confirmed, and a
// built-in key survives its own retirement.
TEST(ReleaseTrust, ARotationAddsAndRetiresInTheStoreToBe) {
    Check check;
    const TrustedKey a = trusted(testKeyPair(0)), b = trusted(testKeyPair(1));
    check.manifest = testing::manifestFor(check.fixture, TrustChange{{b.der}, {a.id}});
    EXPECT_EQ(confirmedKeys(check.run()), std::vector<std::string>{b.der});
    check.trust.stored = {};
    check.trust.builtIn = {a};
    check.manifest = testing::manifestFor(check.fixture, TrustChange{{}, {a.id}});
    EXPECT_EQ(confirmedKeys(check.run()), std::vector<std::string>{a.der});
}

}  // namespace
}  // namespace tolvarine
