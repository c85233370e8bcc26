// keygen and sign: what they make verifies with the stock tools and under the seam, and bad
// input is refused with nothing written.
#include "publish/key_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "release/pem.h"
#include "support/files.h"
#include "support/publish_run.h"
#include "support/signature_vectors.h"

namespace tolvarine {
namespace {

using testing::native;
using testing::publish;
using testing::PublishRun;

// The openssl command line where there is one (Linux); nothing under Wine.
bool haveOpenssl() { return std::system("openssl version >/dev/null 2>&1") == 0; }

int openssl(const std::string& arguments) {
    return std::system(("openssl " + arguments + " >/dev/null 2>&1").c_str());
}

std::string q(const Path& path) { return "'" + nativeToUtf8(path) + "'"; }

// A release folder with its manifest written by the tool.
Path manifestedRelease(const testing::TempDir& dir) {
    const Path release = testing::writeContentFiles(dir, "release");
    const PublishRun made = publish({native("manifest"), release, native("--product"),
                                     native("demo"), native("--sequence"), native("42")});
    EXPECT_EQ(made.code, 0) << made.err;
    return release;
}

TEST(KeyCommands, AMadeKeySignsWhatTheToolAndOpensslVerify) {
    testing::TempDir dir;
    const Path release = manifestedRelease(dir);
    const PublishRun keygen = publish({native("keygen"), dir / "key.pem", dir / "pub.pem"});
    ASSERT_EQ(keygen.code, 0) << keygen.err;
    const std::optional<std::string> der = publicKeyDer(testing::readBytes(dir / "pub.pem"));
    ASSERT_TRUE(der);
    EXPECT_EQ(keygen.out, "key id " + *keyId(realSystem(), *der) + "\n");
    EXPECT_EQ(keygen.out.find("PRIVATE"), std::string::npos);

    const PublishRun sign = publish({native("sign"), release, dir / "key.pem"});
    ASSERT_EQ(sign.code, 0) << sign.err;
    EXPECT_EQ(sign.out, "signed demo sequence 42\n");
    const PublishRun verify = publish({native("verify"), release, dir / "pub.pem"});
    EXPECT_EQ(verify.code, 0) << verify.err;
    if (!haveOpenssl()) GTEST_SKIP() << "no openssl command line here (Wine)";
    EXPECT_EQ(openssl("dgst -sha256 -verify " + q(dir / "pub.pem") + " -signature " +
                      q(dir / "release/release.manifest.sig") + " " +
                      q(dir / "release/release.manifest.json")),
              0);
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
        {"a SEC 1 key", testing::kSec1PrivateKeyPem, "", 5, "PKCS#8"},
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
