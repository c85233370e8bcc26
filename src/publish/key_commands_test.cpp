// keygen and sign: what they make verifies with the stock tools and under the seam, and bad
// input is refused with nothing written.
#include "publish/key_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "release/pem.h"
#include "signing/signing.h"
#include "support/files.h"
#include "support/forwarding_system.h"
#include "support/publish_run.h"
#include "support/signature_vectors.h"

namespace tolvarine {
namespace {

using testing::native;
using testing::publish;
using testing::PublishRun;

// The openssl command line where there is one (Linux); nothing under Wine.
bool haveOpenssl() { return std::system("openssl version >/dev/null 2>&1") == 0; }

// The answer is the shell's status, 0 when openssl succeeded. Its output is thrown away, so a
// caller learns of a failure from the status alone.
int openssl(const std::string& arguments) {
    return std::system(("openssl " + arguments + " >/dev/null 2>&1").c_str());
}

// The quotes keep a path with spaces as one shell word. The path itself must hold no single quote,
// which would end the quoting early.
std::string q(const Path& path) { return "'" + nativeToUtf8(path) + "'"; }

// kPrivateKeyPem as `openssl pkcs8 -topk8 -v2 aes-256-cbc` encrypts it under kPassphrase.
constexpr const char* kPassphrase = "correct horse";
const std::string kEncryptedKeyPem =
    "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
    "MIHsMFcGCSqGSIb3DQEFDTBKMCkGCSqGSIb3DQEFDDAcBAhyX7EUJoEMTgICCAAw\n"
    "DAYIKoZIhvcNAgkFADAdBglghkgBZQMEASoEENmBRJHBKVeE5hiRzj8LWckEgZCI\n"
    "4Xgbo+OXnRG7tIDpsWdsTlvLjRPs+8nGgpfOxEiCh2LF9h1w7zD/9Eiwmy2QqqaY\n"
    "gn5J17KcbR4S+Q+pxQQF13hzccA3iCKrlDFLOewVdPbql09PVV9n1Y1mPIell9Tm\n"
    "i1HGFQU8xsKsoK+wSNp0eduXwVEDspvGSqwlsgFfFaOQADel2AjNPgWypIhnIxQ=\n"
    "-----END ENCRYPTED PRIVATE KEY-----\n";

// Sets an environment variable for the test's lifetime; an empty value unsets it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) { set(value); }
    ~ScopedEnv() { set(""); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const char* value) { testing::setEnvironment(name_, value); }
    const char* name_;
};

// The passphrase appears in no reply.
void expectQuiet(const PublishRun& run) {
    EXPECT_EQ(run.out.find(kPassphrase), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find(kPassphrase), std::string::npos) << run.err;
}

bool isEmptyFolder(const Path& dir) { return std::filesystem::is_empty(dir); }

// A release folder with its manifest written by the tool.
Path manifestedRelease(const testing::TempDir& dir) {
    const Path release = testing::writeContentFiles(dir, "release");
    const PublishRun made = publish({native("manifest"), release, native("--product"),
                                     native("demo"), native("--sequence"), native("42")});
    // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, which does not
    // compile in a function that returns a Path.
    EXPECT_EQ(made.code, 0) << made.err;
    return release;
}

// One fresh pair goes through keygen, sign and verify, and then through openssl, so an encoding
// that the tool alone could read would be noticed.
TEST(KeyCommands, AMadeKeySignsWhatTheToolAndOpensslVerify) {
    testing::TempDir dir;
    const Path release = manifestedRelease(dir);
    const PublishRun keygen = publish({native("keygen"), dir / "key.pem", dir / "pub.pem"});
    ASSERT_EQ(keygen.code, 0) << keygen.err;
    const std::optional<std::string> der = publicKeyDer(testing::readBytes(dir / "pub.pem"));
    // The next check dereferences the key, so the test must stop here when the PEM does not read.
    ASSERT_TRUE(der);
    EXPECT_EQ(keygen.out, "key id " + *keyId(realSystem(), *der) + "\n");
    // A PEM private key has the word PRIVATE in its first line, so its absence shows that the
    // reply does not quote the key file.
    EXPECT_EQ(keygen.out.find("PRIVATE"), std::string::npos);

    const PublishRun sign = publish({native("sign"), release, dir / "key.pem"});
    ASSERT_EQ(sign.code, 0) << sign.err;
    // sign is given no product or sequence. Both come out of the manifest that manifestedRelease
    // wrote.
    EXPECT_EQ(sign.out, "signed demo sequence 42\n");
    const PublishRun verify = publish({native("verify"), release, dir / "pub.pem"});
    EXPECT_EQ(verify.code, 0) << verify.err;
    // The skip leaves the test body at once, so it stands after the checks that need no openssl;
    // those run everywhere.
    if (!haveOpenssl()) GTEST_SKIP() << "no openssl command line here (Wine)";
    EXPECT_EQ(openssl("dgst -sha256 -verify " + q(dir / "pub.pem") + " -signature " +
                      q(dir / "release/release.manifest.sig") + " " +
                      q(dir / "release/release.manifest.json")),
              0);
    // openssl derives the public half from the private key. Comparing whole files then shows both
    // that the pair belongs together and that the PEM text agrees byte for byte.
    EXPECT_EQ(openssl("pkey -in " + q(dir / "key.pem") + " -pubout -out " + q(dir / "o.pem")), 0);
    EXPECT_EQ(testing::readBytes(dir / "o.pem"), testing::readBytes(dir / "pub.pem"));
}

TEST(KeyCommands, SignsWithAKeyOpensslMade) {
    testing::TempDir dir;
    const Path release = manifestedRelease(dir);
    testing::writeBytes(dir / "key.pem", testing::kPrivateKeyPem);
    testing::writeBytes(dir / "pub.pem", publicKeyPem(testing::kKey));
    ASSERT_EQ(publish({native("sign"), release, dir / "key.pem"}).code, 0);
    const std::string signature = testing::readBytes(dir / "release/release.manifest.sig");
    EXPECT_EQ(verdictOf(realSystem().verifySignature(
                  testing::kKey, signature,
                  testing::readBytes(dir / "release/release.manifest.json"))),
              SignatureVerdict::Valid);
    EXPECT_EQ(publish({native("verify"), release, dir / "pub.pem"}).code, 0);
}

TEST(KeyCommands, KeygenReplacesNoFile) {
    testing::TempDir dir;
    testing::writeBytes(dir / "key.pem", "precious");
    for (const auto& [privateFile, publicFile] :
         {std::pair{dir / "key.pem", dir / "new.pem"}, std::pair{dir / "new.pem", dir / "key.pem"}}) {
        const PublishRun run = publish({native("keygen"), privateFile, publicFile});
        EXPECT_EQ(run.code, 3);
        EXPECT_NE(run.err.find("exists; keygen replaces no file"), std::string::npos) << run.err;
        EXPECT_FALSE(testing::exists(dir / "new.pem"));
    }
    EXPECT_EQ(testing::readBytes(dir / "key.pem"), "precious");
}

TEST(KeyCommands, KeygenTakesBareFileNames) {
    testing::TempDir dir;
    const Path release = manifestedRelease(dir);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const PublishRun keygen = publish({native("keygen"), native("k.pem"), native("p.pem")});
    const PublishRun sign = publish({native("sign"), native("release"), native("k.pem")});
    std::filesystem::current_path(before);
    EXPECT_EQ(keygen.code, 0) << keygen.err;
    EXPECT_EQ(sign.code, 0) << sign.err;
    EXPECT_EQ(publish({native("verify"), release, dir / "p.pem"}).code, 0);
}

// Fails one step of writing the public key file.
class FailingPublicKey : public testing::ForwardingSystem {
public:
    enum Step { Create, Rename, FlushDirectory } step;
    explicit FailingPublicKey(Step failing) : step(failing) {}
    Result<FileHandle> createTemporary(const Path& path) override {
        if (step == Create) return testing::failWith();
        return inner().createTemporary(path);
    }
    Result<void> replaceFile(const Path& from, const Path& to) override {
        return step == Rename ? testing::failWith() : inner().replaceFile(from, to);
    }
    Result<void> flushDirectory(const Path& directory) override {
        return step == FlushDirectory ? testing::failWith() : inner().flushDirectory(directory);
    }
};

TEST(KeyCommands, AFailedKeygenLeavesNeitherFile) {
    for (const FailingPublicKey::Step step :
         {FailingPublicKey::Create, FailingPublicKey::Rename, FailingPublicKey::FlushDirectory}) {
        testing::TempDir dir;
        FailingPublicKey system(step);
        const PublishRun run =
            publish({native("keygen"), dir / "key.pem", dir / "pub.pem"}, system);
        EXPECT_EQ(run.code, 6) << step;
        EXPECT_NE(run.err.find("pub.pem cannot be written"), std::string::npos) << run.err;
        EXPECT_TRUE(isEmptyFolder(dir.path())) << step;
    }
}

TEST(KeyCommands, KeygenAndSignRefuseAnUnsetPassphraseVariable) {
    testing::TempDir dir;
    const Path release = manifestedRelease(dir);
    testing::writeBytes(dir / "key.pem", kEncryptedKeyPem);
    const auto before = testing::treeWithoutHelperFiles(dir.path());
    const ScopedEnv empty("TOLVARINE_TEST_PASSPHRASE", "");
    for (const std::vector<NativeString>& words :
         {std::vector{native("keygen"), native("--passphrase-env"),
                      native("TOLVARINE_TEST_PASSPHRASE"), dir / "new.pem", dir / "pub.pem"},
          std::vector{native("sign"), native("--passphrase-env"),
                      native("TOLVARINE_TEST_PASSPHRASE"), release, dir / "key.pem"}}) {
        const PublishRun run = publish(words);
        EXPECT_EQ(run.code, 2);
        EXPECT_NE(run.err.find("TOLVARINE_TEST_PASSPHRASE named by --passphrase-env is unset or "
                               "empty"),
                  std::string::npos)
            << run.err;
    }
    EXPECT_EQ(testing::treeWithoutHelperFiles(dir.path()), before);
}

// Where the system's cryptography reads encrypted keys (OpenSSL).
TEST(KeyCommands, AnEncryptedKeyRoundTripsAndOpensslReadsIt) {
    if (!readsEncryptedKeys()) GTEST_SKIP() << "no encrypted keys here; see the refusal test";
    testing::TempDir dir;
    const Path release = manifestedRelease(dir);
    const ScopedEnv pass("TOLVARINE_TEST_PASSPHRASE", kPassphrase);
    const ScopedEnv wrong("TOLVARINE_TEST_WRONG", "battery staple");
    const NativeString option = native("--passphrase-env");
    const PublishRun keygen = publish({native("keygen"), option,
                                       native("TOLVARINE_TEST_PASSPHRASE"), dir / "key.pem",
                                       dir / "pub.pem"});
    ASSERT_EQ(keygen.code, 0) << keygen.err;
    expectQuiet(keygen);
    const std::string key = testing::readBytes(dir / "key.pem");
    EXPECT_EQ(key.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u) << key;

    const PublishRun plain = publish({native("sign"), release, dir / "key.pem"});
    EXPECT_EQ(plain.code, 5);
    EXPECT_NE(plain.err.find("is encrypted: give --passphrase-env NAME, or decrypt it with: "
                             "openssl pkcs8 -topk8 -nocrypt -in "),
              std::string::npos)
        << plain.err;
    const PublishRun wrongRun =
        publish({native("sign"), option, native("TOLVARINE_TEST_WRONG"), release, dir / "key.pem"});
    EXPECT_EQ(wrongRun.code, 5);
    EXPECT_NE(wrongRun.err.find("does not decrypt with the passphrase in TOLVARINE_TEST_WRONG"),
              std::string::npos)
        << wrongRun.err;
    EXPECT_FALSE(testing::exists(dir / "release/release.manifest.sig"));

    const PublishRun sign = publish(
        {native("sign"), option, native("TOLVARINE_TEST_PASSPHRASE"), release, dir / "key.pem"});
    EXPECT_EQ(sign.code, 0) << sign.err;
    expectQuiet(sign);
    EXPECT_EQ(publish({native("verify"), release, dir / "pub.pem"}).code, 0);
    if (!haveOpenssl()) GTEST_SKIP() << "no openssl command line here";
    EXPECT_EQ(openssl("pkey -passin env:TOLVARINE_TEST_PASSPHRASE -in " + q(dir / "key.pem") +
                      " -pubout -out " + q(dir / "o.pem")),
              0);
    EXPECT_EQ(testing::readBytes(dir / "o.pem"), testing::readBytes(dir / "pub.pem"));
}

// Keys openssl encrypted: the one of the fixture, and one made now by the command line.
TEST(KeyCommands, SignsWithAKeyOpensslEncrypted) {
    if (!readsEncryptedKeys()) GTEST_SKIP() << "no encrypted keys here; see the refusal test";
    testing::TempDir dir;
    const Path release = manifestedRelease(dir);
    const ScopedEnv pass("TOLVARINE_TEST_PASSPHRASE", kPassphrase);
    testing::writeBytes(dir / "fixture.pem", kEncryptedKeyPem);
    std::vector<std::pair<Path, Path>> keys{{dir / "fixture.pem", dir / "fixture.pub"}};
    if (haveOpenssl()) {
        ASSERT_EQ(openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 | openssl pkcs8 "
                          "-topk8 -v2 aes-256-cbc -passout env:TOLVARINE_TEST_PASSPHRASE -out " +
                          q(dir / "made.pem")),
                  0);
        ASSERT_EQ(openssl("pkey -passin env:TOLVARINE_TEST_PASSPHRASE -in " + q(dir / "made.pem") +
                          " -pubout -out " + q(dir / "made.pub")),
                  0);
        keys.emplace_back(dir / "made.pem", dir / "made.pub");
    }
    testing::writeBytes(dir / "fixture.pub", publicKeyPem(testing::kKey));
    for (const auto& [key, pub] : keys) {
        const PublishRun sign = publish({native("sign"), native("--passphrase-env"),
                                         native("TOLVARINE_TEST_PASSPHRASE"), release, key});
        EXPECT_EQ(sign.code, 0) << sign.err;
        expectQuiet(sign);
        EXPECT_EQ(publish({native("verify"), release, pub}).code, 0) << nativeToUtf8(key);
    }
}

// Where the system's cryptography cannot (CNG), the refusal names the openssl command instead.
TEST(KeyCommands, WithoutEncryptedKeysTheRefusalNamesOpenssl) {
    if (readsEncryptedKeys()) GTEST_SKIP() << "this system reads encrypted keys";
    testing::TempDir dir;
    const Path release = manifestedRelease(dir);
    testing::writeBytes(dir / "key.pem", kEncryptedKeyPem);
    const auto before = testing::treeWithoutHelperFiles(dir.path());
    const ScopedEnv pass("TOLVARINE_TEST_PASSPHRASE", kPassphrase);
    const NativeString option = native("--passphrase-env");
    const NativeString name = native("TOLVARINE_TEST_PASSPHRASE");
    struct Case {
        std::vector<NativeString> words;
        int code;
        const char* reason;
    };
    const Case cases[] = {
        {{native("keygen"), option, name, dir / "new.pem", dir / "pub.pem"}, 2,
         "writes no encrypted key; make one with: openssl genpkey -algorithm EC -pkeyopt "
         "ec_paramgen_curve:P-256 | openssl pkcs8 -topk8 -v2 aes-256-cbc -passout "
         "env:TOLVARINE_TEST_PASSPHRASE -out "},
        {{native("sign"), option, name, release, dir / "key.pem"}, 2,
         "reads no encrypted key; sign with: openssl dgst -sha256 -sign "},
        {{native("sign"), release, dir / "key.pem"}, 5,
         "is encrypted, which the system's cryptography here cannot read: sign with: openssl "
         "dgst -sha256 -sign "},
    };
    for (const Case& c : cases) {
        const PublishRun run = publish(c.words);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        expectQuiet(run);
    }
    EXPECT_EQ(testing::treeWithoutHelperFiles(dir.path()), before);
}

// A signature the openssl command line makes alone, as a hardware module or signing service
// would, is what the tool verifies.
TEST(KeyCommands, VerifiesASignatureOpensslMadeAlone) {
    if (!haveOpenssl()) GTEST_SKIP() << "no openssl command line here (Wine)";
    testing::TempDir dir;
    const Path release = manifestedRelease(dir);
    testing::writeBytes(dir / "key.pem", testing::kPrivateKeyPem);
    testing::writeBytes(dir / "pub.pem", publicKeyPem(testing::kKey));
    ASSERT_EQ(openssl("dgst -sha256 -sign " + q(dir / "key.pem") + " -out " +
                      q(dir / "release/release.manifest.sig") + " " +
                      q(dir / "release/release.manifest.json")),
              0);
    const PublishRun verify = publish({native("verify"), release, dir / "pub.pem"});
    EXPECT_EQ(verify.code, 0) << verify.err;
}

TEST(KeyCommands, SignRefusesBadInputAndWritesNothing) {
    struct Case {
        const char* what;
        std::string key, manifest;
        int code;
        const char* reason;
    };
    const std::string good = "{\"product\":\"demo\",\"sequence\":1,\"files\":{}}";
    const Case cases[] = {
        {"a key of another curve", testing::kP384PrivateKeyPem, "", 5,
         "is not a PEM PKCS#8 EC P-256 private key"},
        {"a SEC 1 key", testing::kSec1PrivateKeyPem, "", 5,
         "key.pem is not a PEM PKCS#8 EC P-256 private key; a P-256 key in another form converts "
         "with: openssl pkcs8 -topk8 -nocrypt -in "},
        {"an encrypted key without --passphrase-env", kEncryptedKeyPem, "", 5,
         "key.pem is encrypted"},
        {"a public key", publicKeyPem(testing::kKey), "", 5, "PKCS#8"},
        {"a corrupt manifest", testing::kPrivateKeyPem, "{\"product\":", 5,
         "release.manifest.json: malformed"},
        {"a manifest with a byte order mark", testing::kPrivateKeyPem, "\xEF\xBB\xBF{}", 5,
         "byte-order-mark"},
        {"a manifest without files", testing::kPrivateKeyPem, good, 5, "files.core.pak"},
        {"no manifest", testing::kPrivateKeyPem, "-", 3, "release.manifest.json is missing"},
        {"no key", "-", "", 3, "key.pem is missing"},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        const Path release = manifestedRelease(dir);
        if (c.key != "-") testing::writeBytes(dir / "key.pem", c.key);
        if (c.manifest == "-") testing::removePlainTree(dir / "release/release.manifest.json");
        else if (!c.manifest.empty())
            testing::writeBytes(dir / "release/release.manifest.json", c.manifest);
        const auto before = testing::treeWithoutHelperFiles(dir.path());
        const PublishRun run = publish({native("sign"), release, dir / "key.pem"});
        EXPECT_EQ(run.code, c.code) << c.what;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(testing::treeWithoutHelperFiles(dir.path()), before) << c.what;
    }
}

}  // namespace
}  // namespace tolvarine
