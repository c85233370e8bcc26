/*
 * Tests the release check from the signature to the store that a confirmed release leaves. Check
 * builds a release of sequence 42 that passes, and a test changes one part of its manifest,
 * signature, plan, trust or installed files before calling run. Refusals are compared by step,
 * member and word, so a fault caught at the wrong stage fails the test too. The later tests cover
 * what a single refusal cannot show: which floor applies, which keys count, and what the new store
 * holds.
 */
#include "release/release_trust.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include "record/sequence_file.h"
#include "release/pem.h"
#include "release/trust_sources.h"
#include "support/files.h"
#include "support/signed_release.h"
#include "support/test_keys.h"

namespace tolvarine {
namespace {

using testing::ReleaseFixture;
using testing::testKeyPair;
using namespace std::string_literals;

// Replaces the first match. A pattern that is not found fails the test, since the caller would
// otherwise go on with an unchanged manifest and test nothing.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Builds the one-element list trustedKeys takes, so the id is computed by the same code as in the
// release check. A failure there throws from value().
TrustedKey trusted(const KeyPair& key) {
    return trustedKeys(realSystem(), {&key.publicKeyDer, 1}).value().front();
}

// One release check: the fixture's release signed by key 0, which the store trusts.
struct Check {
    // Declared before `manifest`, which is built from it: members are initialised in the order of
    // declaration.
    ReleaseFixture fixture;
    std::string manifest = testing::manifestFor(fixture);
    std::string signature;
    ReleaseTrust trust{std::string(testing::TestProduct), {trusted(testKeyPair(0))}, {}, {}};
    // Cleared by the cases that bring their own signature, which run would otherwise replace.
    bool resign = true;

    ReleaseVerdict run() {
        // Signing at the last moment lets a test edit the manifest freely: the edited bytes get a
        // valid signature, so the check goes on to the stage that the edit is meant to reach.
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
    // The store's sequence rises to the release's 42, its one key stays, and its list of retired
    // ids is empty.
    EXPECT_EQ(release.confirmedStore,
              (TrustStore{std::string(testing::TestProduct), {testKeyPair(0).publicKeyDer}, 42}));
}

TEST(ReleaseTrust, AnyTrustedKeyWillDoBuiltInOnesIncluded) {
    Check check;
    // Stored keys are tried before built-in ones, so key 1 fails first and the search has to go on
    // to key 0.
    check.trust.stored = {trusted(testKeyPair(1))};
    check.trust.builtIn = {trusted(testKeyPair(0))};
    const ReleaseVerdict verdict = check.run();
    ASSERT_TRUE(accepted(verdict)) << releaseWord(verdict);
    EXPECT_EQ(std::get<ReleaseAccepted>(verdict).signer, trusted(testKeyPair(0)).id);
}

// The member of the array one level too deep: the top-level object is the first of the levels.
std::string deepMember() {
    std::string member = "app";
    // The array at "app" is level 2 and each "[0]" goes one deeper. If the limit were 4, the loop
    // would add three and give "app[0][0][0]", at level 5.
    for (std::size_t depth = 2; depth <= MaxManifestDepth; ++depth) member += "[0]";
    return member;
}

void retireKey0(Check& c) {
    c.manifest = testing::manifestFor(c.fixture, TrustChange{{}, {trusted(testKeyPair(0)).id}});
}

// Each row breaks a passing Check in one way and says where it must be refused. The rows follow
// the order of the stages, and a row for a later stage has to pass all the earlier ones to get its
// answer.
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
         // One extra space is enough: the signature covers the manifest's exact bytes, not its
         // meaning.
         c.signature = testing::signedBy(testKeyPair(0).privateKey, c.manifest + " ");
     }, Step::ReleaseSignature, "", "invalid"},
    {"a truncated signature", [](Check& c) {
         c.resign = false;
         c.signature = testing::signedBy(testKeyPair(0).privateKey, c.manifest);
         // The DER length now promises one byte more than there is, so the signature fails as an
         // encoding, not as a wrong signature.
         c.signature.pop_back();
     }, Step::ReleaseSignature, "", "malformed"},
    {"an oversized signature", [](Check& c) {
         c.resign = false;
         // The s suffix makes a string of one NUL byte; a plain "\0" would append nothing.
         c.signature = testing::signedBy(testKeyPair(0).privateKey, c.manifest) + "\0"s;
     }, Step::ReleaseSignature, "", "malformed"},
    {"r and s side by side, not DER", [](Check& c) {
         c.resign = false;
         // The length of two raw 32-byte numbers, but a DER signature starts with the SEQUENCE tag
         // 0x30.
         c.signature = std::string(64, '\x11');
     }, Step::ReleaseSignature, "", "malformed"},
    {"a trusted key of another algorithm only", [](Check& c) {
         // Replaces the P-256 key, so no other key's answer can outrank the refusal of this one.
         c.trust.stored = {{std::string(testing::RsaKeyId), *publicKeyDer(testing::RsaKeyPem)}};
     }, Step::ReleaseSignature, "", "key-refused"},
    {"a byte order mark", [](Check& c) { c.manifest = "\xEF\xBB\xBF" + c.manifest; },
     Step::ReleaseManifest, "", "byte-order-mark"},
    {"deep nesting", [](Check& c) {
         // Forty arrays inside the top-level object make 41 levels, so the row needs a limit below
         // that. The first match is the opening of the manifest, which puts "app" at the top
         // level.
         c.manifest = replaced(c.manifest, "{\n", "{\"app\": " + std::string(40, '[') +
                                                      std::string(40, ']') + ",\n");
     }, Step::ReleaseManifest, deepMember(), "too-deep"},
    {"a sequence above 2^64 - 1", [](Check& c) {
         c.manifest = replaced(c.manifest, "\"sequence\": 42", "\"sequence\": 18446744073709551616");
     }, Step::ReleaseManifest, "sequence", "out-of-range"},
    {"a missing file member", [](Check& c) {
         // The rename leaves media.pak missing and other.pak unknown at once; the refusal expected
         // names the unknown one.
         c.manifest = replaced(c.manifest, "\"media.pak\"", "\"other.pak\"");
     }, Step::ReleaseManifest, "files.other.pak", "extra"},
    {"a member twice", [](Check& c) {
         // The two values differ, and neither the first nor the last may win: the repetition
         // itself is refused.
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
         // The same number as the release's, the edge of the rule. A failed ASSERT here leaves the
         // lambda, not the test that called it.
         ASSERT_TRUE(writeSequenceFile(c.fixture.installation(), 42).ok());
     }, Step::ReleaseDowngrade, "sequence", "release-downgrade"},
    {"not built on release.sequence", [](Check& c) {
         // 42 is above 40, so the floor is passed and the refusal comes from the plan's
         // previousSequence, which is not 40.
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
    {"adding a key this installation retired", [](Check& c) {
         const TrustedKey b = trusted(testKeyPair(1));
         // The first entry is the id with its first character set to 0, so the match has to
         // compare whole ids and look past the first one.
         c.trust.retired = {"0" + b.id.substr(1), b.id};
         // The store's own key is added first and is not retired, so the refusal has to name index
         // 1, not 0.
         c.manifest = testing::manifestFor(c.fixture, TrustChange{{c.trust.stored[0].der, b.der}, {}});
     }, Step::ReleaseManifest, "trust.add[1]", "key-retired"},
};

TEST(ReleaseTrust, RefusesEachFaultWithItsStepAndMember) {
    for (const Refusal& r : Refusals) {
        // A fresh Check for each row, so files written and plans changed by one do not reach the
        // next.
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

// A key the system's cryptography cannot import is no key: a release may not add one, and one
// held in the store keeps no trust alive when the last usable key is retired.
TEST(ReleaseTrust, OnlyUsableKeysAreAddedOrCounted) {
    Check check;
    std::string offCurve = testKeyPair(1).publicKeyDer;
    // The last byte belongs to the point's y coordinate. Flipping its lowest bit keeps the length
    // and encoding right but moves the point off the curve.
    offCurve.back() = static_cast<char>(offCurve.back() ^ 0x01);
    check.manifest = testing::manifestFor(check.fixture, TrustChange{{offCurve}, {}});
    const ReleaseVerdict added = check.run();
    // An acceptance is excused under Wine alone; a refusal there must still carry the right word.
    if (accepted(added) && testing::runningUnderWine())
        std::cout << "[ note ] Wine's CNG imports a point off the curve: only a real Windows "
                     "refuses this key\n";
    else
        EXPECT_EQ(releaseWord(added), "key-refused");
    testing::writeStore(check.fixture, {testKeyPair(0).publicKeyDer,
                                        *publicKeyDer(testing::RsaKeyPem)});
    // Loads the trust from the store just written, with no built-in keys. Retiring key 0 then
    // leaves the RSA key alone, which must not count.
    check.trust = loadReleaseTrust(check.fixture.installation(), BuiltInTrust{}).trust;
    check.manifest =
        testing::manifestFor(check.fixture, TrustChange{{}, {trusted(testKeyPair(0)).id}});
    const ReleaseVerdict retired = check.run();
    EXPECT_EQ(releaseWord(retired), "no-key-left");
    EXPECT_EQ(releaseMember(retired), "trust.retire");
}

// A signed manifest installed is a floor of its own where nothing else sets one: a fresh store
// and no "release.sequence".
TEST(ReleaseTrust, TheInstalledSignedManifestIsAFloor) {
    const struct {
        const char* name;
        std::uint64_t installed;
        std::size_t signer;
        std::uint64_t previous;
        std::string_view word, member;
    } cases[] = {
        {"above it, built on it", 41, 0, 41, "", ""},
        {"not above it", 42, 0, 42, "release-downgrade", "sequence"},
        {"not built on it", 41, 0, 0, "release-downgrade", "previousSequence"},
        {"signed by an untrusted key", 50, 1, 0, "", ""},
    };
    // The release is 42 throughout. Over 41 it passes if the plan is built on 41, and over 42 it
    // is not newer. The manifest of sequence 50 would refuse it, but key 1 signed that one and is
    // not trusted, so neither the floor nor previousSequence is checked against it.
    for (const auto& c : cases) {
        Check check;
        testing::installSignedManifest(check.fixture, c.installed, testKeyPair(c.signer));
        check.fixture.plan().previousSequence = c.previous;
        const ReleaseVerdict verdict = check.run();
        EXPECT_EQ(releaseWord(verdict), c.word) << c.name;
        EXPECT_EQ(releaseMember(verdict), c.member) << c.name;
        EXPECT_EQ(installedSignedSequence(check.fixture.installation(), check.trust),
                  c.signer == 0 ? std::optional<std::uint64_t>(c.installed) : std::nullopt)
            << c.name;
    }
    // "release.sequence", where there is one, is what the plan is built on.
    Check check;
    // The plan's 35 matches the file and not the signed manifest's 30, and is accepted.
    testing::installSignedManifest(check.fixture, 30, testKeyPair(0));
    ASSERT_TRUE(writeSequenceFile(check.fixture.installation(), 35).ok());
    check.fixture.plan().previousSequence = 35;
    EXPECT_TRUE(accepted(check.run()));
    ASSERT_TRUE(writeSequenceFile(check.fixture.installation(), 20).ok());
    check.fixture.plan().previousSequence = 20;
    // The plan agrees with the file's 20 and 42 is above it, but the signed manifest's 42 is still
    // a floor. The member is "sequence" because the floors are tested before previousSequence.
    testing::installSignedManifest(check.fixture, 42, testKeyPair(0));
    EXPECT_EQ(releaseMember(check.run()), "sequence");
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
    // The store to be remembers every id retired, those it held and those this release names.
    check.trust.retired = {std::string(64, 'e')};
    // The manifest is still the one that adds b and retires a: ids already remembered come first,
    // then the new one.
    EXPECT_EQ(std::get<ReleaseAccepted>(check.run()).confirmedStore.retired,
              (std::vector<std::string>{std::string(64, 'e'), a.id}));
    // The same key moves from the store to the built-in list, and retiring it no longer ends in
    // no-key-left.
    check.trust.stored = {};
    check.trust.builtIn = {a};
    check.manifest = testing::manifestFor(check.fixture, TrustChange{{}, {a.id}});
    EXPECT_EQ(confirmedKeys(check.run()), std::vector<std::string>{a.der});
}

}  // namespace
}  // namespace tolvarine
