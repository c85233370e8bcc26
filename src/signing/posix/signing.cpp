// Keys and signatures with OpenSSL, which reads and writes the PEM forms itself.

#include "signing/signing.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "platform/posix/signature.h"

namespace tolvarine {
namespace {

using namespace posix;
using Bio = std::unique_ptr<BIO, int (*)(BIO*)>;

// What a memory BIO holds.
std::string contentOf(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

constexpr std::string_view kPlainLabel = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kEncryptedLabel = "-----BEGIN ENCRYPTED PRIVATE KEY-----";

// OpenSSL asks this for a passphrase instead of the terminal; `user` is the Passphrase or null.
int passphraseFor(char* buffer, int size, int /*writing*/, void* user) {
    const auto* passphrase = static_cast<const std::string_view*>(user);
    if (passphrase == nullptr || passphrase->size() > static_cast<std::size_t>(size)) return -1;
    std::memcpy(buffer, passphrase->data(), passphrase->size());
    return static_cast<int>(passphrase->size());
}

// The private key as plain PKCS#8, or encrypted under the passphrase.
bool writePrivate(BIO* out, EVP_PKEY* key, Passphrase passphrase) {
    if (!passphrase)
        return PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::string_view words = *passphrase;
    return PEM_write_bio_PKCS8PrivateKey(out, key, EVP_aes_256_cbc(), nullptr, 0, passphraseFor,
                                         &words) == 1;
}

bool writePem(EVP_PKEY* key, KeyPair& pair, Passphrase passphrase) {
    const Bio secret(BIO_new(BIO_s_mem()), BIO_free);
    const Bio open(BIO_new(BIO_s_mem()), BIO_free);
    if (secret == nullptr || open == nullptr || !writePrivate(secret.get(), key, passphrase) ||
        PEM_write_bio_PUBKEY(open.get(), key) != 1)
        return false;
    unsigned char* der = nullptr;
    const int size = i2d_PUBKEY(key, &der);
    if (size <= 0) return false;
    pair.publicKeyDer.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
    pair.privateKey = contentOf(secret.get());
    pair.publicKey = contentOf(open.get());
    return true;
}

// The P-256 key of a PEM PKCS#8 text, plain or (given its passphrase) encrypted, and nothing
// else; null otherwise, with `outcome` saying why.
EvpKey readP256Key(std::string_view pem, Passphrase passphrase, SigningOutcome& outcome) {
    outcome = SigningOutcome::KeyRefused;
    const bool encrypted = pem.starts_with(kEncryptedLabel);
    if (encrypted && !passphrase) outcome = SigningOutcome::KeyEncrypted;
    const Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (in == nullptr || (!pem.starts_with(kPlainLabel) && !(encrypted && passphrase)))
        return EvpKey(nullptr, EVP_PKEY_free);
    std::string_view words = passphrase.value_or(std::string_view());
    EvpKey key(
        PEM_read_bio_PrivateKey(in.get(), nullptr, passphraseFor, encrypted ? &words : nullptr),
        EVP_PKEY_free);
    if (key == nullptr && encrypted) outcome = SigningOutcome::KeyNotDecrypted;
    const bool p256 = key != nullptr && isP256Key(key.get());
    return p256 ? std::move(key) : EvpKey(nullptr, EVP_PKEY_free);
}

// The DER signature of `message`'s SHA-256, sized by a first call that writes nothing.
bool digestSign(EVP_PKEY* key, std::string_view message, std::string& signature) {
    const EvpContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    std::size_t size = 0;
    if (context == nullptr ||
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &size, bytes, message.size()) != 1)
        return false;
    signature.resize(size);
    auto* out = reinterpret_cast<unsigned char*>(signature.data());
    if (EVP_DigestSign(context.get(), out, &size, bytes, message.size()) != 1) return false;
    signature.resize(size);
    return true;
}

}  // namespace

bool readsEncryptedKeys() { return true; }

KeyPair makeP256KeyPair(Passphrase passphrase) {
    KeyPair pair;
    const EvpKey key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (key == nullptr || !writePem(key.get(), pair, passphrase)) {
        pair.error = takeOpensslError();
        return pair;
    }
    pair.outcome = SigningOutcome::Done;
    return pair;
}

Signed signP256(std::string_view privateKeyPem, std::string_view message, Passphrase passphrase) {
    Signed result;
    SigningOutcome refusal{};
    const EvpKey key = readP256Key(privateKeyPem, passphrase, refusal);
    if (key == nullptr) {
        ERR_clear_error();
        result.outcome = refusal;
    } else if (digestSign(key.get(), message, result.signature)) {
        result.outcome = SigningOutcome::Done;
    } else {
        result.error = takeOpensslError();
        result.signature.clear();
    }
    return result;
}

}  // namespace tolvarine
