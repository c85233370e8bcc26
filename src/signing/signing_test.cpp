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

// Where encrypted keys are read, one made here opens with its passphrase alone, and never asks
// a terminal; where they are not, both directions say so.
TEST(Signing, AnEncryptedKeyOpensWithItsPassphraseAlone) {
    const KeyPair pair = makeP256KeyPair(std::string_view("pass phrase"));
    if (!readsEncryptedKeys()) {
        EXPECT_EQ(pair.outcome, SigningOutcome::Unsupported);
        EXPECT_TRUE(pair.privateKey.empty());
        return;
    }
    ASSERT_EQ(pair.outcome, SigningOutcome::Done) << pair.error;
    EXPECT_EQ(pair.privateKey.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(pair.privateKey.find("pass phrase"), std::string::npos);
    const struct {
        Passphrase passphrase;
        SigningOutcome outcome;
    } cases[] = {
        {std::string_view("pass phrase"), SigningOutcome::Done},
        {std::nullopt, SigningOutcome::KeyEncrypted},
        {std::string_view("pass phrasE"), SigningOutcome::KeyNotDecrypted},
        {std::string_view(""), SigningOutcome::KeyNotDecrypted},
    };
    for (const auto& c : cases) {
        const Signed made = signP256(pair.privateKey, kMessage, c.passphrase);
        EXPECT_EQ(made.outcome, c.outcome) << c.passphrase.value_or("(none)");
        if (c.outcome == SigningOutcome::Done)
            EXPECT_EQ(verdictOf(pair.publicKeyDer, made, kMessage), SignatureVerdict::Valid);
        else
            EXPECT_TRUE(made.signature.empty());
    }
}

}  // namespace
}  // namespace tolvarine
