// Keys and signatures with OpenSSL, which reads and writes the PEM forms itself.

#include "signing/signing.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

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

bool writePem(EVP_PKEY* key, KeyPair& pair) {
    const Bio secret(BIO_new(BIO_s_mem()), BIO_free);
    const Bio open(BIO_new(BIO_s_mem()), BIO_free);
    if (secret == nullptr || open == nullptr ||
        PEM_write_bio_PrivateKey(secret.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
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

// The P-256 key of a PEM PKCS#8 text and nothing else; null otherwise.
EvpKey readP256Key(std::string_view pem) {
    const Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (in == nullptr || pem.find("-----BEGIN PRIVATE KEY-----") != 0)
        return EvpKey(nullptr, EVP_PKEY_free);
    EvpKey key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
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

KeyPair makeP256KeyPair() {
    KeyPair pair;
    const EvpKey key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (key == nullptr || !writePem(key.get(), pair)) {
        pair.error = takeOpensslError();
        return pair;
    }
    pair.outcome = SigningOutcome::Done;
    return pair;
}

Signed signP256(std::string_view privateKeyPem, std::string_view message) {
    Signed result;
    const EvpKey key = readP256Key(privateKeyPem);
    if (key == nullptr) {
        ERR_clear_error();
        result.outcome = SigningOutcome::KeyRefused;
    } else if (digestSign(key.get(), message, result.signature)) {
        result.outcome = SigningOutcome::Done;
    } else {
        result.error = takeOpensslError();
        result.signature.clear();
    }
    return result;
}

}  // namespace tolvarine
