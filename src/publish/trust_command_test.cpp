// trust: the installation's store as the helper reads it, written under the lock; a corrupt
// store is refused unless repaired, and the confirmed floor survives a rewrite.
#include "publish/trust_command.h"

#include <gtest/gtest.h>

#include <string>

#include "core/installation.h"
#include "release/pem.h"
#include "release/trust_store.h"
#include "support/files.h"
#include "support/lock_watch.h"
#include "support/publish_run.h"
#include "release/release_manifest_writer.h"
#include "support/signature_vectors.h"
#include "support/signed_release.h"
#include "support/test_keys.h"

namespace tolvarine {
namespace {

using testing::native;
using testing::publish;
using testing::PublishRun;

struct TrustFixture {
    testing::TempDir dir;
    // Built from `dir`, so it must stay declared after it: members are initialised in the order of
    // declaration.
    Path root = dir / "install";
    TrustFixture() {
        testing::makeDirectories(root);
        testing::writeBytes(dir / "a.pem", testing::KeyAPem);
        testing::writeBytes(dir / "b.pem", testing::KeyBPem);
    }
    // The root is at index 1, which a test relies on to replace it; options and key files follow
    // the product.
    std::vector<NativeString> words(std::vector<NativeString> more) const {
        std::vector<NativeString> w{native("trust"), root, native("--product"), native("demo")};
        w.insert(w.end(), more.begin(), more.end());
        return w;
    }
    Path store() const { return dir / "install/.tolvarine-trust"; }
    // Reads through the real system whatever system the command ran with, so the checks see what
    // is really on disk.
    TrustStoreReading reading() const { return readTrustStore(Installation(root, realSystem())); }
};

TEST(TrustCommand, WritesTheStoreUnderTheLock) {
    TrustFixture f;
    // Passed to the command as its system, so that it sees the command's file operations and can
    // list the writes made while the lock was not held.
    testing::LockWatch watch(f.root);
    const PublishRun run = publish(f.words({f.dir / "a.pem", f.dir / "b.pem"}), watch);
    ASSERT_EQ(run.code, 0) << run.err;
    // The whole line is compared: the ids stand in the order of the key files, and no "kept",
    // "dropped" or floor part appears on a root that had no store.
    EXPECT_EQ(run.out, "trusted for demo: added " + std::string(testing::KeyAId) + " " +
                           std::string(testing::KeyBId) + "\n");
    EXPECT_TRUE(watch.unlockedWrites().empty());
    const TrustStoreReading reading = f.reading();
    ASSERT_EQ(reading.kind, TrustStoreReading::Kind::Read);
    // The keys must be in the order given, with no floor; the retired ids, left out here, must be
    // empty.
    EXPECT_EQ(reading.store,
              (TrustStore{"demo",
                          {*publicKeyDer(testing::KeyAPem), *publicKeyDer(testing::KeyBPem)},
                          std::nullopt}));
}

// The same rewrite over two stores that differ only in their product. For "demo" the floor 41
// survives; for "other" it must go, since a sequence of another product says nothing about this
// one.
TEST(TrustCommand, KeepsTheConfirmedSequenceOfTheSameProductOnly) {
    TrustFixture f;
    for (const auto& [product, kept] : {std::pair{"demo", true}, std::pair{"other", false}}) {
        testing::writeBytes(f.store(), "product=" + std::string(product) + "\n" +
                                           std::string(testing::KeyAPem) +
                                           "confirmedSequence=41\n");
        // --replace is needed both times, for different reasons: under "demo" it lets key A be
        // dropped, under "other" it lets the store of another product be replaced.
        ASSERT_EQ(publish(f.words({native("--replace"), f.dir / "b.pem"})).code, 0);
        const TrustStoreReading reading = f.reading();
        EXPECT_EQ(reading.store.confirmedSequence,
                  kept ? std::optional<std::uint64_t>(41) : std::nullopt)
            << product;
        EXPECT_EQ(reading.store.keys, std::vector{*publicKeyDer(testing::KeyBPem)});
    }
}

// A store of the same product that holds A (retired C, floor 41): what each rewrite writes and
// says, and that neither the retired id nor the floor is lost or undone.
TEST(TrustCommand, ARewriteKeepsOrDropsHeldKeysOnlyWhenTold) {
    const std::string a(testing::KeyAId), b(testing::KeyBId);
    const std::string retiredB = "retired=" + b + "\n";
    // `more` holds the words after the product, `retired` a line put into the store beforehand,
    // `said` a piece of the expected message, and `keys` what the store must hold afterwards.
    // Refused cases list A alone, the key held at the start, so the same check proves that they
    // changed nothing.
    const struct {
        const char* what;
        std::vector<std::string> more;
        std::string retired;
        int code;
        std::string said;
        std::vector<std::string_view> keys;
    } cases[] = {
        {"other keys held", {"b.pem"}, "", 2, "holds other keys: " + a, {testing::KeyAPem}},
        {"--add", {"--add", "b.pem"}, "", 0, "trusted for demo: added " + b + "; kept " + a,
         {testing::KeyAPem, testing::KeyBPem}},
        {"--replace", {"--replace", "b.pem"}, "", 0,
         "trusted for demo: added " + b + "; dropped " + a, {testing::KeyBPem}},
        {"the held key again", {"a.pem"}, "", 0, "trusted for demo: kept " + a,
         {testing::KeyAPem}},
        {"a retired key", {"b.pem"}, retiredB, 2, "key " + b + " was retired here",
         {testing::KeyAPem}},
        {"a retired key added", {"--add", "b.pem"}, retiredB, 2, "was retired", {testing::KeyAPem}},
        {"a retired key replacing", {"--replace", "b.pem"}, retiredB, 2, "was retired",
         {testing::KeyAPem}},
        {"--add and --replace", {"--add", "--replace", "b.pem"}, "", 2, "--add or --replace",
         {testing::KeyAPem}},
    };
    for (const auto& c : cases) {
        TrustFixture f;
        testing::writeBytes(f.store(), "product=demo\n" + std::string(testing::KeyAPem) +
                                           c.retired + "confirmedSequence=41\n");
        // The words are added one by one below, because options pass as they are while key names
        // become paths in this case's folder.
        std::vector<NativeString> words = f.words({});
        for (const std::string& w : c.more)
            words.push_back(w.starts_with("--") ? native(w) : f.dir / w);
        const PublishRun run = publish(words);
        EXPECT_EQ(run.code, c.code) << c.what;
        // A refusal speaks on the error stream and a success on the output, so the code expected
        // chooses which is searched.
        EXPECT_NE((c.code ? run.err : run.out).find(c.said), std::string::npos)
            << c.what << ": " << run.out << run.err;
        const TrustStoreReading reading = f.reading();
        std::vector<std::string> keys;
        for (const std::string_view pem : c.keys) keys.push_back(*publicKeyDer(pem));
        // Order counts: under --add the held A comes before the new B.
        EXPECT_EQ(reading.store.keys, keys) << c.what;
        // Holds for every case, refused or written: no rewrite of the same product's store loses
        // the floor, and the check below says the same of the retired id.
        EXPECT_EQ(reading.store.confirmedSequence, 41u) << c.what;
        EXPECT_EQ(reading.store.retired,
                  c.retired.empty() ? std::vector<std::string>{} : std::vector{b})
            << c.what;
    }
}

TEST(TrustCommand, AStoreOfAnotherProductIsReplacedWhenToldOnly) {
    TrustFixture f;
    // The store holds the very key given next, so the product is the only difference and must be
    // enough for the refusal.
    testing::writeBytes(f.store(), "product=other\n" + std::string(testing::KeyBPem));
    const PublishRun refused = publish(f.words({f.dir / "b.pem"}));
    EXPECT_EQ(refused.code, 2);
    EXPECT_NE(refused.err.find("the store of product other; --replace"), std::string::npos)
        << refused.err;
    // The refused run left the old store in place, which the --replace below then has to replace.
    EXPECT_EQ(f.reading().store.product, "other");
    ASSERT_EQ(publish(f.words({native("--replace"), f.dir / "a.pem"})).code, 0);
    EXPECT_EQ(f.reading().store, (TrustStore{"demo", {*publicKeyDer(testing::KeyAPem)}, {}}));
}

// Installed release 3, signed: the store written makes 3 the floor, so that a signed release 2
// cannot install on a fresh store; a higher floor stays, and a manifest no key written signed
// sets none.
TEST(TrustCommand, TheSignedReleaseInstalledIsTheFloor) {
    const struct {
        const char* what;
        // The floor line of a store written before the run; empty means that no store exists.
        std::string before;
        std::string key;
        std::optional<std::uint64_t> floor;
        bool said;
    } cases[] = {
        {"a fresh store", "", "k.pem", 3, true},
        {"a higher floor", "confirmedSequence=5\n", "k.pem", 5, false},
        {"a lower floor", "confirmedSequence=2\n", "k.pem", 3, true},
        {"another key", "", "b.pem", std::nullopt, false},
    };
    for (const auto& c : cases) {
        TrustFixture f;
        // A pair with its private key is needed, since the test signs the manifest itself.
        const KeyPair& key = testing::testKeyPair(0);
        testing::writeBytes(f.dir / "k.pem", publicKeyPem(key.publicKeyDer));
        ReleaseManifest manifest{"demo", 3, {}, std::nullopt};
        // The root has no content files. The floor rests on the manifest and its signature, so
        // these entries need only be well formed.
        for (ManifestFile& file : manifest.files) file = {std::string(64, 'a'), 1};
        // This same string is written and signed, because the signature covers the manifest's
        // exact bytes.
        const std::string text = *releaseManifestText(manifest, "").text;
        testing::writeBytes(f.dir / "install/release.manifest.json", text);
        testing::writeBytes(f.dir / "install/release.manifest.sig",
                            testing::signedBy(key.privateKey, text));
        // The store made here holds both the signing key and B, so a run that gives k.pem alone
        // drops B, which is why the command below needs --replace. On a fresh store the option
        // changes nothing.
        if (!c.before.empty())
            testing::writeBytes(f.store(), "product=demo\n" + publicKeyPem(key.publicKeyDer) +
                                               std::string(testing::KeyBPem) + c.before);
        const PublishRun run = publish(f.words({native("--replace"), f.dir / c.key}));
        ASSERT_EQ(run.code, 0) << c.what << ": " << run.err;
        EXPECT_EQ(f.reading().store.confirmedSequence, c.floor) << c.what;
        // The floor is mentioned only when the run raised it: 2 becoming 3 is said, while 5
        // staying 5 is not, and neither is a manifest signed by a key that is not written.
        EXPECT_EQ(run.out.find("; floor 3 (the signed release installed)") != std::string::npos,
                  c.said)
            << c.what << ": " << run.out;
    }
}

TEST(TrustCommand, ACorruptStoreIsRefusedUntilRepaired) {
    TrustFixture f;
    testing::writeBytes(f.store(), "product=demo\n-----BEGIN PUBLIC KEY-----\nMFkw\n");
    // The lock file, which any command may create, is no change.
    const auto before = testing::treeWithoutHelperFiles(f.root);
    const PublishRun refused = publish(f.words({f.dir / "a.pem"}));
    EXPECT_EQ(refused.code, 5);
    EXPECT_EQ(refused.err, "tolvarine-publish: .tolvarine-trust is corrupt (bad-key-block at "
                           "line 2); --repair replaces it\n");
    EXPECT_EQ(testing::treeWithoutHelperFiles(f.root), before);
    // Without --repair the same command was refused with 5; with it, the new store must read back
    // whole.
    ASSERT_EQ(publish(f.words({native("--repair"), f.dir / "a.pem"})).code, 0);
    EXPECT_EQ(f.reading().kind, TrustStoreReading::Kind::Read);
}

TEST(TrustCommand, AKeyTheSystemCannotImportIsRefused) {
    TrustFixture f;
    std::string offCurve = *publicKeyDer(testing::KeyBPem);
    // The last byte of the DER is the end of the point's y coordinate. Flipping its lowest bit
    // keeps the length and the structure, so the file still reads as a P-256 key and only the
    // system's import can refuse it.
    offCurve.back() = static_cast<char>(offCurve.back() ^ 0x01);
    testing::writeBytes(f.dir / "off.pem", publicKeyPem(offCurve));
    if (testing::runningUnderWine() && *realSystem().isUsablePublicKey(offCurve))
        GTEST_SKIP() << "Wine's CNG imports a point off the curve; only a real Windows refuses it";
    // The good key comes first: one bad key refuses the whole command, and the last check shows
    // that not even the good one was stored.
    const PublishRun run = publish(f.words({f.dir / "a.pem", f.dir / "off.pem"}));
    EXPECT_EQ(run.code, 5);
    EXPECT_NE(run.err.find("is no P-256 public key to the system's cryptography"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(testing::exists(f.store()));
}

class LockHeld : public testing::ForwardingSystem {
public:
    // A successful result with no handle in it, which means the lock is held elsewhere; an error
    // would mean that the lock file could not be used.
    Result<std::optional<FileHandle>> lockFile(const Path&, std::uint32_t) override {
        return std::optional<FileHandle>();
    }
};

TEST(TrustCommand, RefusesBadInputAndWritesNothing) {
    struct Case {
        const char* what;
        // "relative" and "busy" are not files but switches that the loop below turns into a
        // relative root or a held lock; every other word is a key file.
        std::vector<std::string> more;
        int code;
        const char* reason;
    };
    // Codes follow the kind of fault: 2 for words that do not fit, 3 for a missing file or a bad
    // root, 5 for keys refused for what they hold, 12 for the lock. The busy case gives a good
    // key, because keys are checked before the lock is tried.
    const Case cases[] = {
        {"no key", {}, 2, "trust takes a root"},
        {"the same key twice", {"a.pem", "a.pem"}, 5, "a second time"},
        {"a key of another curve", {"p384.pem"}, 5, "is not an EC P-256 key"},
        {"a missing key file", {"none.pem"}, 3, "none.pem is missing"},
        {"a relative root", {"relative", "a.pem"}, 3, "is no absolute path"},
        {"a held lock", {"busy", "a.pem"}, 12, "the installation lock stayed held"},
    };
    for (const Case& c : cases) {
        TrustFixture f;
        testing::writeBytes(f.dir / "p384.pem", publicKeyPem(testing::kP384Key));
        std::vector<NativeString> words = f.words({});
        LockHeld held;
        // A pointer, so that the busy case can exchange the real system for the one whose lock is
        // held.
        System* system = &realSystem();
        for (const std::string& w : c.more) {
            if (w == "relative") words[1] = native("install");
            else if (w == "busy") system = &held;
            else words.push_back(f.dir / w);
        }
        // Covers the whole temporary folder, not the root alone, so a change to the key files
        // beside it would show as well.
        const auto before = testing::treeWithoutHelperFiles(f.dir.path());
        const PublishRun run = publish(words, *system);
        EXPECT_EQ(run.code, c.code) << c.what;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(testing::treeWithoutHelperFiles(f.dir.path()), before) << c.what;
    }
}

}  // namespace
}  // namespace tolvarine
