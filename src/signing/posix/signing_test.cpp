// The openssl command line reads what the signing unit writes: its keys and its signatures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "signing/signing.h"
#include "support/files.h"
#include "support/signature_vectors.h"

namespace tolvarine {
namespace {

using testing::readBytes;
using testing::TempDir;
using testing::writeBytes;

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

TEST(PosixSigning, OpensslVerifiesTheSignatureAndReadsTheKeys) {
    const TempDir dir;
    const KeyPair pair = makeP256KeyPair();
    ASSERT_EQ(pair.outcome, SigningOutcome::Done);
    const Signed made = signP256(pair.privateKey, testing::kMessage);
    ASSERT_EQ(made.outcome, SigningOutcome::Done);
    writeBytes(dir / "key.pem", pair.privateKey);
    writeBytes(dir / "pub.pem", pair.publicKey);
    writeBytes(dir / "message", testing::kMessage);
    writeBytes(dir / "message.sig", made.signature);
    EXPECT_EQ(run("openssl dgst -sha256 -verify " + dir / "pub.pem" + " -signature " +
                  dir / "message.sig" + " " + dir / "message"), 0);
    EXPECT_EQ(run("openssl dgst -sha256 -verify " + dir / "pub.pem" + " -signature " +
                  dir / "message.sig" + " " + dir / "key.pem"), 256);
    // The public key is the one openssl derives from the private key, in both forms.
    ASSERT_EQ(run("openssl pkey -in " + dir / "key.pem" + " -pubout -out " + dir / "derived.pem" +
                  " && openssl pkey -pubin -in " + dir / "pub.pem" + " -outform DER -out " +
                  dir / "pub.der"), 0);
    EXPECT_EQ(readBytes(dir / "derived.pem"), pair.publicKey);
    EXPECT_EQ(readBytes(dir / "pub.der"), pair.publicKeyDer);
}

TEST(PosixSigning, SignsWithAKeyTheOpensslCommandMade) {
    const TempDir dir;
    ASSERT_EQ(run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                  dir / "key.pem" + " && openssl pkey -in " + dir / "key.pem" + " -pubout -out " +
                  dir / "pub.pem"), 0);
    const Signed made = signP256(readBytes(dir / "key.pem"), "release");
    ASSERT_EQ(made.outcome, SigningOutcome::Done);
    writeBytes(dir / "message", "release");
    writeBytes(dir / "message.sig", made.signature);
    EXPECT_EQ(run("openssl dgst -sha256 -verify " + dir / "pub.pem" + " -signature " +
                  dir / "message.sig" + " " + dir / "message"), 0);
}

}  // namespace
}  // namespace tolvarine
