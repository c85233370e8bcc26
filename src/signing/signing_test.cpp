// Keys made and signatures written here must verify through the seam on the same system.
#include "signing/signing.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/system.h"
#include "support/signature_vectors.h"

namespace tolvarine {
namespace {

using namespace testing;

SignatureVerdict verdictOf(const std::string& key, const Signed& made,
                           const std::string& message) {
    return tolvarine::verdictOf(realSystem().verifySignature(key, made.signature, message));
}

TEST(Signing, AnOpensslKeySignsWhatVerifiesUnderItsPublicKey) {
    const Signed made = signP256(kPrivateKeyPem, kMessage);
    ASSERT_EQ(made.outcome, SigningOutcome::Done) << made.error;
    EXPECT_EQ(verdictOf(kKey, made, kMessage), SignatureVerdict::Valid);
    EXPECT_EQ(verdictOf(kKey, made, kMessage + " "), SignatureVerdict::Invalid);
    EXPECT_EQ(verdictOf(kOtherKey, made, kMessage), SignatureVerdict::Invalid);
}

TEST(Signing, AMadeKeyPairSignsAndVerifies) {
    const KeyPair pair = makeP256KeyPair();
    ASSERT_EQ(pair.outcome, SigningOutcome::Done) << pair.error;
    EXPECT_EQ(pair.privateKey.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(pair.publicKey.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
    const Signed made = signP256(pair.privateKey, kMessage);
    ASSERT_EQ(made.outcome, SigningOutcome::Done) << made.error;
    EXPECT_EQ(verdictOf(pair.publicKeyDer, made, kMessage), SignatureVerdict::Valid);
    EXPECT_EQ(verdictOf(kKey, made, kMessage), SignatureVerdict::Invalid);
    EXPECT_NE(makeP256KeyPair().publicKeyDer, pair.publicKeyDer);
}

TEST(Signing, RefusesKeysOtherThanPkcs8P256) {
    for (const std::string& pem : {kSec1PrivateKeyPem, kP384PrivateKeyPem, std::string(),
                                   " " + kPrivateKeyPem, kPrivateKeyPem.substr(0, 60)}) {
        const Signed made = signP256(pem, kMessage);
        EXPECT_EQ(made.outcome, SigningOutcome::KeyRefused) << pem;
        EXPECT_TRUE(made.signature.empty());
    }
}

}  // namespace
}  // namespace tolvarine
