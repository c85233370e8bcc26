#include "release/trust_store.h"

#include <gtest/gtest.h>

#include <string>

#include "release/pem.h"
#include "support/files.h"
#include "support/forwarding_system.h"
#include "support/test_keys.h"

namespace tolvarine {
namespace {

using namespace testing;

std::string der(std::string_view pem) { return publicKeyDer(pem).value_or(""); }

const std::string StoreText = "product=tolvarine-demo\n" + std::string(KeyAPem) +
                              std::string(RsaKeyPem) + "retired=" + std::string(KeyBId) +
                              "\nretired=" + std::string(64, 'e') + "\nconfirmedSequence=12\n";

TrustStore sampleStore() {
    return {"tolvarine-demo",
            {der(KeyAPem), der(RsaKeyPem)},
            12,
            {std::string(KeyBId), std::string(64, 'e')}};
}

std::string withCrlf(std::string_view text) {
    std::string out;
    for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

TEST(TrustStore, WrittenAtomicallyAndReadBackByteForByte) {
    TempDir root;
    const Installation installation(root.path(), realSystem());
    WriteStep failed{};
    ASSERT_TRUE(writeTrustStore(installation, sampleStore(), failed));
    EXPECT_EQ(readBytes(root / ".tolvarine-trust"), StoreText);
    EXPECT_FALSE(exists(root / ".tolvarine-trust.tmp"));
    const TrustStoreReading reading = readTrustStore(installation);
    ASSERT_EQ(reading.kind, TrustStoreReading::Kind::Read);
    EXPECT_EQ(reading.store, sampleStore());
    EXPECT_EQ(trustStoreText(reading.store), StoreText);
}

TEST(TrustStore, ReadsWhatAnInstallerWritesWithOtherTools) {
    const TrustStore plain{"tolvarine-demo", {der(KeyAPem)}, std::nullopt};
    const std::string made = "product=tolvarine-demo\n" + std::string(KeyAPem);
    for (const std::string& text : {made, withCrlf(made), made.substr(0, made.size() - 1),
                                    "product=tolvarine-demo\n\n" + std::string(KeyAPem) + "\n"}) {
        TrustStore store;
        EXPECT_EQ(parseTrustStore(text, store), std::nullopt) << text;
        EXPECT_EQ(store, plain);
    }
}

TEST(TrustStore, ACorruptStoreNamesItsFaultAndLine) {
    using enum TrustStoreFault;
    const std::string product = "product=tolvarine-demo\n";
    const std::string a(KeyAPem);
    const std::string id(KeyBId);
    std::string badBody = a;
    badBody.replace(badBody.find("MFkw"), 4, "MF*w");
    const struct {
        const char* name;
        std::string text;
        TrustStoreDefect defect;
    } cases[] = {
        {"empty", "", {NoProduct, 0}},
        {"keys without product", a, {NoProduct, 1}},
        {"empty product", "product=\n" + a, {NoProduct, 1}},
        {"product with a control byte", "product=a\tb\n" + a, {NoProduct, 1}},
        {"product alone", product, {NoKey, 0}},
        {"helper line before any key", product + "confirmedSequence=1\n", {NoKey, 2}},
        {"bad base64", product + badBody, {BadKeyBlock, 2}},
        {"block cut short", product + a.substr(0, a.find("-----END")), {BadKeyBlock, 2}},
        {"another label", product + "-----BEGIN EC PRIVATE KEY-----\n", {BadKeyBlock, 2}},
        {"end without begin", product + "-----END PUBLIC KEY-----\n", {BadKeyBlock, 2}},
        {"unknown line", product + a + "trusted=all\n", {UnknownLine, 6}},
        {"key after the helper's lines", product + a + "confirmedSequence=1\n" + a,
         {UnknownLine, 7}},
        {"duplicate key", product + a + std::string(RsaKeyPem) + a, {DuplicateKey, 15}},
        {"confirmed sequence no number", product + a + "confirmedSequence=x\n", {BadValue, 6}},
        {"confirmed sequence twice", product + a + "confirmedSequence=1\nconfirmedSequence=2\n",
         {BadValue, 7}},
        {"a retired id no key id", product + a + "retired=ABC\n", {BadValue, 6}},
        {"a retired id twice", product + a + "retired=" + id + "\nretired=" + id + "\n",
         {BadValue, 7}},
        {"a retired id after the confirmed sequence",
         product + a + "confirmedSequence=1\nretired=" + id + "\n", {UnknownLine, 7}},
        {"a key after a retired id", product + a + "retired=" + id + "\n" + a, {UnknownLine, 7}},
        {"too large", product + a + std::string(MaxTrustStoreBytes, '\n'), {TooLarge, 0}},
    };
    for (const auto& c : cases) {
        TrustStore store;
        const std::optional<TrustStoreDefect> defect = parseTrustStore(c.text, store);
        ASSERT_TRUE(defect) << c.name;
        EXPECT_EQ(*defect, c.defect) << c.name << ": " << trustStoreFaultWord(defect->fault)
                                     << " at " << defect->line;
        EXPECT_EQ(store, TrustStore{}) << c.name;
    }
}

TEST(TrustStore, ReadingTellsMissingUnreadableAndCorruptApart) {
    TempDir root;
    const Installation installation(root.path(), realSystem());
    EXPECT_EQ(readTrustStore(installation).kind, TrustStoreReading::Kind::Missing);
    writeBytes(root / ".tolvarine-trust", "product=x\n");
    const TrustStoreReading corrupt = readTrustStore(installation);
    EXPECT_EQ(corrupt.kind, TrustStoreReading::Kind::Corrupt);
    EXPECT_EQ(corrupt.defect, (TrustStoreDefect{TrustStoreFault::NoKey, 0}));
    writeBytes(root / ".tolvarine-trust", std::string(MaxTrustStoreBytes + 1, '\n'));
    EXPECT_EQ(readTrustStore(installation).defect.fault, TrustStoreFault::TooLarge);
    // A store whose read fails is unreadable, not an empty or shortened store.
    writeBytes(root / ".tolvarine-trust", "product=x\n");
    struct FailingRead : testing::ForwardingSystem {
        Result<std::size_t> readFile(FileHandle, unsigned char*, std::size_t) override {
            return testing::failWith();
        }
    } failing;
    EXPECT_EQ(readTrustStore(Installation(root.path(), failing)).kind,
              TrustStoreReading::Kind::Unreadable);
    removePlainTree(root / ".tolvarine-trust");
    makeDirectories(root / ".tolvarine-trust");
    EXPECT_EQ(readTrustStore(installation).kind, TrustStoreReading::Kind::Unreadable);
}

TEST(TrustStore, AStoreThatWouldNotReadBackIsNotWritten) {
    TempDir root;
    const Installation installation(root.path(), realSystem());
    for (const TrustStore& store :
         {TrustStore{"demo", {}, 1}, TrustStore{"a\nb", {der(KeyAPem)}, std::nullopt},
          TrustStore{"demo", {der(KeyAPem), der(KeyAPem)}, std::nullopt},
          TrustStore{"demo", {""}, std::nullopt},
          TrustStore{"demo", {der(KeyAPem)}, std::nullopt, {"not-an-id"}},
          TrustStore{"demo", {der(KeyAPem)}, std::nullopt, {std::string(KeyBId), std::string(KeyBId)}}}) {
        WriteStep failed{};
        EXPECT_FALSE(writeTrustStore(installation, store, failed)) << store.product;
        EXPECT_EQ(failed, WriteStep::Record);
    }
    EXPECT_FALSE(exists(root / ".tolvarine-trust"));
    EXPECT_FALSE(exists(root / ".tolvarine-trust.tmp"));
}

TEST(TrustStore, KeyIdsAreThoseOfTheStockTools) {
    const std::string ders[] = {der(KeyAPem), der(KeyBPem)};
    const std::optional<std::vector<TrustedKey>> keys = trustedKeys(realSystem(), ders);
    ASSERT_TRUE(keys);
    EXPECT_EQ(*keys, (std::vector<TrustedKey>{{std::string(KeyAId), ders[0]},
                                              {std::string(KeyBId), ders[1]}}));
}

TEST(TrustChangeDecision, AddsRetiresAndNeverLeavesNothingTrusted) {
    const TrustedKey a{"a", "A"}, b{"b", "B"}, c{"c", "C"};
    using Keys = std::vector<TrustedKey>;
    using Ids = std::vector<std::string>;
    const struct {
        const char* name;
        Keys stored, builtIn, added;
        Ids retired;
        std::optional<Keys> after;
    } cases[] = {
        {"rotation in one release", {a}, {}, {b}, {"a"}, Keys{b}},
        {"retiring the last key", {a}, {}, {}, {"a"}, std::nullopt},
        {"retiring the key it adds", {a}, {}, {b}, {"a", "b"}, std::nullopt},
        {"added and retired is retired", {a}, {}, {b}, {"b"}, Keys{a}},
        {"adding a key held", {a}, {}, {a, b}, {}, Keys{a, b}},
        {"retiring an unknown key", {a}, {}, {}, {"z"}, Keys{a}},
        {"built-in keys stay trusted", {a}, {c}, {}, {"a"}, Keys{c}},
        {"a built-in key leaves the store only", {a, c}, {c}, {}, {"c"}, Keys{a}},
        {"no change", {a, b}, {c}, {}, {}, Keys{a, b}},
    };
    for (const auto& k : cases)
        EXPECT_EQ(changedTrust(k.stored, k.builtIn, k.added, k.retired), k.after) << k.name;
}

}  // namespace
}  // namespace tolvarine
