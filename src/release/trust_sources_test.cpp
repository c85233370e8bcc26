#include "release/trust_sources.h"

#include <gtest/gtest.h>

#include "release/pem.h"
#include "support/files.h"
#include "support/signed_release.h"
#include "support/test_keys.h"

namespace tolvarine {
namespace {

using testing::ReleaseFixture;

const std::string_view BuiltInKeys[] = {testing::KeyAPem};
const std::string_view NoKey[] = {"-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"};

TEST(TrustSources, WithNeitherStoreNorBuiltInKeysReleasesAreUnchecked) {
    ReleaseFixture f;
    const TrustLoading loading = loadReleaseTrust(f.installation(), BuiltInTrust{});
    EXPECT_EQ(loading.kind, TrustLoading::Kind::Unchecked);
    EXPECT_TRUE(loading.outcome(f.installation()).ok());
}

TEST(TrustSources, BuiltInKeysCheckWithoutAStoreUnderTheirProduct) {
    ReleaseFixture f;
    const TrustLoading loading = loadReleaseTrust(f.installation(), {"built", BuiltInKeys});
    ASSERT_EQ(loading.kind, TrustLoading::Kind::Loaded);
    EXPECT_EQ(loading.trust.product, "built");
    EXPECT_TRUE(loading.trust.stored.empty());
    ASSERT_EQ(loading.trust.builtIn.size(), 1u);
    EXPECT_EQ(loading.trust.builtIn[0].id, testing::KeyAId);
}

TEST(TrustSources, AStoreNamesTheProductAndTheFloor) {
    ReleaseFixture f;
    testing::writeStore(f, {testing::testKeyPair(1).publicKeyDer}, 40, "stored");
    const TrustLoading loading = loadReleaseTrust(f.installation(), {"built", BuiltInKeys});
    ASSERT_EQ(loading.kind, TrustLoading::Kind::Loaded);
    EXPECT_EQ(loading.trust.product, "stored");
    EXPECT_EQ(loading.trust.confirmedSequence, 40u);
    ASSERT_EQ(loading.trust.stored.size(), 1u);
    EXPECT_EQ(loading.trust.stored[0].der, testing::testKeyPair(1).publicKeyDer);
    EXPECT_EQ(loading.trust.builtIn.size(), 1u);
}

// A key of another kind, or a point the system's cryptography does not import, is no key: it
// checks nothing and keeps no trust alive.
TEST(TrustSources, UnusableKeysAreNoKeys) {
    std::string offCurve = testing::testKeyPair(1).publicKeyDer;
    offCurve.back() = static_cast<char>(offCurve.back() ^ 0x01);
    const std::string rsa = *publicKeyDer(testing::RsaKeyPem);
    ReleaseFixture f;
    testing::writeStore(f, {rsa, testing::testKeyPair(0).publicKeyDer, offCurve}, 7, "p");
    const TrustLoading loading = loadReleaseTrust(f.installation(), {"p", {}});
    ASSERT_EQ(loading.kind, TrustLoading::Kind::Loaded);
    const bool wineImports = testing::runningUnderWine() && *realSystem().isUsablePublicKey(offCurve);
    ASSERT_EQ(loading.trust.stored.size(), wineImports ? 2u : 1u);
    EXPECT_EQ(loading.trust.stored[0].der, testing::testKeyPair(0).publicKeyDer);
    // A store of unusable keys alone still checks: every signature is refused under it.
    testing::writeStore(f, {rsa}, 7, "p");
    const TrustLoading none = loadReleaseTrust(f.installation(), {"p", {}});
    EXPECT_EQ(none.kind, TrustLoading::Kind::Loaded);
    EXPECT_TRUE(none.trust.stored.empty());
}

// Whatever is wrong, the answer refuses every release: a broken store never means "unchecked".
TEST(TrustSources, ACorruptStoreOrBuiltInKeyRefusesEveryRelease) {
    const struct {
        const char* name;
        std::string store;
        bool directory;
        std::span<const std::string_view> builtIn;
        std::string_view fault;
        std::size_t line;
    } cases[] = {
        {"no product line", std::string(testing::KeyAPem), false, {}, "no-product", 1},
        {"no key", "product=p\n", false, {}, "no-key", 0},
        {"a key cut short", "product=p\n-----BEGIN PUBLIC KEY-----\nMFkw\n", false, {},
         "bad-key-block", 2},
        {"a directory in its place", "", true, {}, "unreadable", 0},
        {"a built-in key that is no key", "", false, NoKey, "built-in-key", 0},
    };
    for (const auto& c : cases) {
        ReleaseFixture f;
        if (c.directory) testing::makeDirectories(f.installation().trustPath());
        else if (!c.store.empty()) testing::writeBytes(f.installation().trustPath(), c.store);
        const TrustLoading loading = loadReleaseTrust(f.installation(), {"p", c.builtIn});
        EXPECT_EQ(loading.kind, TrustLoading::Kind::Refused) << c.name;
        EXPECT_EQ(loading.fault, c.fault) << c.name;
        EXPECT_EQ(loading.line, c.line) << c.name;
        const Outcome outcome = loading.outcome(f.installation());
        EXPECT_EQ(outcome.code, ExitCode::VerifyFailed) << c.name;
        EXPECT_EQ(outcome.step, Step::TrustStore) << c.name;
    }
}

}  // namespace
}  // namespace tolvarine
