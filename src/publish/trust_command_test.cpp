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
#include "support/signature_vectors.h"
#include "support/test_keys.h"

namespace tolvarine {
namespace {

using testing::native;
using testing::publish;
using testing::PublishRun;

struct TrustFixture {
    testing::TempDir dir;
    Path root = dir / "install";
    TrustFixture() {
        testing::makeDirectories(root);
        testing::writeBytes(dir / "a.pem", testing::KeyAPem);
        testing::writeBytes(dir / "b.pem", testing::KeyBPem);
    }
    std::vector<NativeString> words(std::vector<NativeString> more) const {
        std::vector<NativeString> w{native("trust"), root, native("--product"), native("demo")};
        w.insert(w.end(), more.begin(), more.end());
        return w;
    }
    Path store() const { return dir / "install/.tolvarine-trust"; }
    TrustStoreReading reading() const { return readTrustStore(Installation(root, realSystem())); }
};

TEST(TrustCommand, WritesTheStoreUnderTheLock) {
    TrustFixture f;
    testing::LockWatch watch(f.root);
    const PublishRun run = publish(f.words({f.dir / "a.pem", f.dir / "b.pem"}), watch);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "trusted for demo: " + std::string(testing::KeyAId) + " " +
                           std::string(testing::KeyBId) + "\n");
    EXPECT_TRUE(watch.unlockedWrites().empty());
    const TrustStoreReading reading = f.reading();
    ASSERT_EQ(reading.kind, TrustStoreReading::Kind::Read);
    EXPECT_EQ(reading.store,
              (TrustStore{"demo",
                          {*publicKeyDer(testing::KeyAPem), *publicKeyDer(testing::KeyBPem)},
                          std::nullopt}));
}

TEST(TrustCommand, KeepsTheConfirmedSequenceOfTheSameProductOnly) {
    TrustFixture f;
    for (const auto& [product, kept] : {std::pair{"demo", true}, std::pair{"other", false}}) {
        testing::writeBytes(f.store(), "product=" + std::string(product) + "\n" +
                                           std::string(testing::KeyAPem) +
                                           "confirmedSequence=41\n");
        ASSERT_EQ(publish(f.words({f.dir / "b.pem"})).code, 0);
        const TrustStoreReading reading = f.reading();
        EXPECT_EQ(reading.store.confirmedSequence,
                  kept ? std::optional<std::uint64_t>(41) : std::nullopt)
            << product;
        EXPECT_EQ(reading.store.keys, std::vector{*publicKeyDer(testing::KeyBPem)});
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
    ASSERT_EQ(publish(f.words({native("--repair"), f.dir / "a.pem"})).code, 0);
    EXPECT_EQ(f.reading().kind, TrustStoreReading::Kind::Read);
}

class LockHeld : public testing::ForwardingSystem {
public:
    Result<std::optional<FileHandle>> lockFile(const Path&, std::uint32_t) override {
        return std::optional<FileHandle>();
    }
};

TEST(TrustCommand, RefusesBadInputAndWritesNothing) {
    struct Case {
        const char* what;
        std::vector<std::string> more;
        int code;
        const char* reason;
    };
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
        System* system = &realSystem();
        for (const std::string& w : c.more) {
            if (w == "relative") words[1] = native("install");
            else if (w == "busy") system = &held;
            else words.push_back(f.dir / w);
        }
        const auto before = testing::treeWithoutHelperFiles(f.dir.path());
        const PublishRun run = publish(words, *system);
        EXPECT_EQ(run.code, c.code) << c.what;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(testing::treeWithoutHelperFiles(f.dir.path()), before) << c.what;
    }
}

}  // namespace
}  // namespace tolvarine
