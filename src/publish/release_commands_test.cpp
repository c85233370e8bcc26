// manifest and verify: the manifest reads back as what was asked and keeps the application's
// members; verify names what is wrong, and neither writes anything on a refusal.
#include "publish/release_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "release/pem.h"
#include "release/release_manifest.h"
#include "support/files.h"
#include "support/forwarding_system.h"
#include "support/publish_run.h"
#include "support/signature_vectors.h"
#include "support/test_keys.h"

namespace tolvarine {
namespace {

using testing::native;
using testing::publish;
using testing::PublishRun;

// The sequence's value is the last of the fixed words, so a caller that passes no `more` can
// change it through words.back(). Options in `more` follow the fixed words in the order given.
std::vector<NativeString> manifestWords(const Path& release, std::vector<NativeString> more = {}) {
    std::vector<NativeString> words{native("manifest"), release, native("--product"),
                                    native("demo"), native("--sequence"), native("7")};
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

// A signed release in dir / "release" and its key in dir / "pub.pem".
Path signedRelease(const testing::TempDir& dir) {
    // The order matters: the manifest is written from the content files, and only then can "sign"
    // cover its bytes; content changed later no longer matches the manifest. other.pem is a
    // well-formed key that signed nothing, for the tests that need a key that does not verify. The
    // checks are EXPECT because ASSERT returns without a value and does not compile in a function
    // that returns a Path.
    const Path release = testing::writeContentFiles(dir, "release");
    testing::writeBytes(dir / "key.pem", testing::kPrivateKeyPem);
    testing::writeBytes(dir / "pub.pem", publicKeyPem(testing::kKey));
    testing::writeBytes(dir / "other.pem", publicKeyPem(testing::kOtherKey));
    EXPECT_EQ(publish(manifestWords(release)).code, 0);
    EXPECT_EQ(publish({native("sign"), release, dir / "key.pem"}).code, 0);
    return release;
}

TEST(ReleaseCommands, TheManifestDescribesTheFolderAndKeepsTheApplicationsMembers) {
    testing::TempDir dir;
    const Path release = testing::writeContentFiles(dir, "release");
    // The manifest already there has one member the command owns, "sequence", between two it does
    // not. Its value 1 differs from the 7 asked for, so reading 7 below proves the value was
    // replaced.
    testing::writeBytes(dir / "release/release.manifest.json",
                        "{\"notes\": \"fast\", \"sequence\": 1, \"build\": {\"id\": 9}}");
    testing::writeBytes(dir / "b.pem", testing::KeyBPem);
    const PublishRun run = publish(manifestWords(
        release, {native("--add-key"), dir / "b.pem", native("--retire-key"),
                  native(testing::KeyAId)}));
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string text = testing::readBytes(dir / "release/release.manifest.json");
    const ManifestReading reading = readReleaseManifest(text);
    // ASSERT, since the lines below dereference the manifest; the same holds for its trust.
    ASSERT_TRUE(reading.manifest) << text;
    EXPECT_EQ(reading.manifest->product, "demo");
    EXPECT_EQ(reading.manifest->sequence, 7u);
    EXPECT_EQ(reading.manifest->files[1].size, testing::readBytes(dir / "release/things.pak").size());
    ASSERT_TRUE(reading.manifest->trust);
    EXPECT_EQ(reading.manifest->trust->add, std::vector{*publicKeyDer(testing::KeyBPem)});
    EXPECT_EQ(reading.manifest->trust->retire, std::vector<std::string>{std::string(testing::KeyAId)});
    // "notes" stood before "sequence" in the old text and must still do so. The comparison also
    // fails if "notes" is lost, because find then gives npos, which is less than nothing.
    EXPECT_LT(text.find("\"notes\""), text.find("\"sequence\"")) << text;
    EXPECT_NE(text.find("\"build\""), std::string::npos) << text;
}

// Each case spoils one thing in an otherwise good folder or command line, then expects the exit
// code, a piece of the message, and a tree equal to the one before the run. The codes tell the
// kinds apart: 2 for a bad word, 3 for a missing file, 5 for a file whose content is refused.
TEST(ReleaseCommands, ManifestRefusesBadInputAndWritesNothing) {
    struct Case {
        const char* what;
        // Runs after the content files are written and before the tree is recorded. It is empty
        // where the words alone are at fault.
        std::function<void(const testing::TempDir&)> spoil;
        std::vector<std::string> more;
        int code;
        const char* reason;
    };
    // The returned function captures by copy, since `file` and `bytes` are parameters of this
    // lambda and are gone by the time a case runs it.
    const auto put = [](const char* file, std::string bytes) {
        return [=](const testing::TempDir& dir) { testing::writeBytes(dir / file, bytes); };
    };
    const Case cases[] = {
        {"a missing content file",
         [](const testing::TempDir& d) { testing::removePlainTree(d / "release/media.pak"); }, {}, 3,
         "media.pak is missing or no file"},
        {"an existing manifest that is corrupt", put("release/release.manifest.json", "{\"a\":1,\"a\":2}"),
         {}, 5, "release.manifest.json: duplicate-member"},
        {"a key of another curve", put("k.pem", publicKeyPem(testing::kP384Key)), {"--add-key", "k.pem"},
         5, "is not an EC P-256 key"},
        {"an RSA key", put("k.pem", std::string(testing::RsaKeyPem)), {"--add-key", "k.pem"}, 5,
         "is not an EC P-256 key"},
        {"a key file that is no PEM", put("k.pem", "MFkw\n"), {"--add-key", "k.pem"}, 5,
         "is not one PEM public key"},
        {"a key id in capitals", nullptr, {"--retire-key", std::string(64, 'A')}, 2, "key id"},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        const Path release = testing::writeContentFiles(dir, "release");
        if (c.spoil) c.spoil(dir);
        std::vector<NativeString> more;
        // A word ending in ".pem" names a file in this case's own temporary folder and becomes a
        // full path; other words, such as "--add-key" or a key id, pass unchanged.
        for (const std::string& w : c.more) more.push_back(w.ends_with(".pem") ? dir / w : native(w));
        // Recorded after spoil, so that the damage done by the case itself does not count as a
        // change made by the command.
        const auto before = testing::treeWithoutHelperFiles(dir.path());
        const PublishRun run = publish(manifestWords(release, more));
        EXPECT_EQ(run.code, c.code) << c.what;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(testing::treeWithoutHelperFiles(dir.path()), before) << c.what;
    }
}

// The highest sequence written is the highest every JSON reader keeps exact.
TEST(ReleaseCommands, ManifestWritesNoSequenceAbove2To53Less1) {
    // 9007199254740991 is 2^53 - 1. From 2^53 on, a reader that keeps numbers as doubles confuses
    // neighbours: 2^53 + 1 reads as 2^53. The last value is 2^64 - 1, the largest a 64-bit
    // sequence holds, and must be refused like the one just past the limit.
    for (const auto& [sequence, code] : {std::pair{"9007199254740991", 0},
                                         std::pair{"9007199254740992", 2},
                                         std::pair{"18446744073709551615", 2}}) {
        testing::TempDir dir;
        const Path release = testing::writeContentFiles(dir, "release");
        std::vector<NativeString> words = manifestWords(release);
        // Replaces the "7", which is last because no further words were passed.
        words.back() = native(sequence);
        const PublishRun run = publish(words);
        EXPECT_EQ(run.code, code) << sequence << ": " << run.err;
        // The folder starts without a manifest, so the file exists exactly when the command
        // succeeded; a refusal must not leave one behind.
        EXPECT_EQ(testing::exists(dir / "release/release.manifest.json"), code == 0) << sequence;
        if (code) {
            EXPECT_NE(run.err.find("at most 9007199254740991"), std::string::npos) << run.err;
        }
    }
}

TEST(ReleaseCommands, VerifyPassesASignedReleaseUnderAnyOfItsKeys) {
    testing::TempDir dir;
    const Path release = signedRelease(dir);
    // The key that does not verify comes first, so a search that stopped at the first key would
    // fail here. The id printed must be that of the key that verified, not of the first one given.
    const PublishRun run = publish({native("verify"), release, dir / "other.pem", dir / "pub.pem"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "verified: demo sequence 7, signed by key " +
                           *keyId(realSystem(), testing::kKey) + "\n");
}

// The system's cryptography failing under one key (its DER bytes given) and answering as usual
// under the others.
class FailingUnder : public testing::ForwardingSystem {
public:
    explicit FailingUnder(std::string key) : key_(std::move(key)) {}
    Result<SignatureVerdict> verifySignature(std::string_view key, std::string_view signature,
                                             std::string_view message) override {
        // Compares the whole DER key, so only the chosen key fails. The 77 has no meaning beyond
        // coming back in the message as "error 77".
        if (key == key_) return SystemError::native(77);
        // The qualified name calls the base class, which forwards to the real system; without it
        // this override would call itself without end.
        return ForwardingSystem::verifySignature(key, signature, message);
    }

private:
    std::string key_;
};

// The helper's rule: any key that verifies the signature will do, whatever another key's check
// answered; a failed check is the answer only when no key verifies.
TEST(ReleaseCommands, VerifyTriesEveryKeyAsTheHelperDoes) {
    testing::TempDir dir;
    const Path release = signedRelease(dir);
    // other.pem is given first below, so the failure is met before the key that verifies and must
    // not end the search.
    FailingUnder failing(testing::kOtherKey);
    const PublishRun passed =
        publish({native("verify"), release, dir / "other.pem", dir / "pub.pem"}, failing);
    EXPECT_EQ(passed.code, 0) << passed.err;
    EXPECT_EQ(passed.out, "verified: demo sequence 7, signed by key " +
                              *keyId(realSystem(), testing::kKey) + "\n");
    // Now the failing key is the only one. The answer is 6 with the system's error, not the 5 of
    // "no key given verifies": a check that could not be made says nothing about the signature.
    const PublishRun failed = publish({native("verify"), release, dir / "other.pem"}, failing);
    EXPECT_EQ(failed.code, 6);
    EXPECT_EQ(failed.err, "tolvarine-publish: the system's cryptography failed (error 77)\n");
}

TEST(ReleaseCommands, VerifyNamesWhatIsWrong) {
    struct Case {
        const char* what;
        // The file to change after signing, relative to the temporary folder; null leaves the
        // release as signed, and the fault is then in the key given.
        const char* file;
        std::string bytes;
        const char* key;
        int code;
        const char* reason;
    };
    // Only four bytes, so the DER structure they open is cut short. None is zero, so the string
    // built from the literal keeps all four.
    const std::string truncated = "\x30\x44\x02\x20";
    // Some cases fix the order of the checks. The "{}" manifest is reported as unsigned, not as
    // lacking members, so the signature is checked before the manifest is read. The changed
    // core.pak differs in one letter's case and keeps its length, so only the digest can tell. The
    // 64-byte signature has the length of two 32-byte numbers, a common form of ECDSA signature
    // that is not DER.
    const Case cases[] = {
        {"another key", nullptr, "", "other.pem", 5, "no key given verifies the manifest"},
        {"a changed content file", "release/things.pak", "changed\n", "pub.pem", 5,
         "things.pak: its size differs from files.things.pak"},
        {"a content file of the same size", "release/core.pak", "release: core.paK\n", "pub.pem", 5,
         "core.pak: its digest differs"},
        {"a changed manifest", "release/release.manifest.json", "{}", "pub.pem", 5,
         "no key given verifies"},
        {"a truncated signature", "release/release.manifest.sig", truncated, "pub.pem", 5,
         "release.manifest.sig: not a DER ECDSA P-256 signature"},
        {"an oversized signature", "release/release.manifest.sig", std::string(4096, '0'),
         "pub.pem", 5, "release.manifest.sig holds more than 1024 bytes"},
        {"a signature as r and s side by side", "release/release.manifest.sig",
         std::string(64, '\x11'), "pub.pem", 5, "not a DER ECDSA"},
        {"a key of another curve", "pub.pem", publicKeyPem(testing::kP384Key), "pub.pem", 5,
         "pub.pem is not an EC P-256 key"},
        {"no signature", "release/release.manifest.sig", "-", "pub.pem", 3,
         "release.manifest.sig is missing"},
        {"no key file", nullptr, "", "none.pem", 3, "none.pem is missing"},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        const Path release = signedRelease(dir);
        // "-" as the bytes means that the file is removed instead of written.
        if (c.file && c.bytes == "-") testing::removePlainTree(dir / c.file);
        else if (c.file) testing::writeBytes(dir / c.file, c.bytes);
        const auto before = testing::treeWithoutHelperFiles(dir.path());
        const PublishRun run = publish({native("verify"), release, dir / c.key});
        EXPECT_EQ(run.code, c.code) << c.what;
        // Position 0, not merely found: the message must open with the program's name.
        EXPECT_EQ(run.err.find("tolvarine-publish: "), 0u) << c.what;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.what << ": " << run.err;
        // One newline in all, so a refusal is a single line and names one fault, even where later
        // checks would fail too.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(testing::treeWithoutHelperFiles(dir.path()), before) << c.what;
    }
}

}  // namespace
}  // namespace tolvarine
