// Keys and signatures with OpenSSL, which reads and writes the PEM forms itself.

#include "platform/signing.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace tolvarine {
namespace {

using Key = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;
using Bio = std::unique_ptr<BIO, int (*)(BIO*)>;
using Context = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

ErrorCode lastError() {
    const unsigned long error = ERR_peek_last_error();
    ERR_clear_error();
    return static_cast<ErrorCode>(error);
}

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
Key readP256Key(std::string_view pem) {
    const Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (in == nullptr || pem.find("-----BEGIN PRIVATE KEY-----") != 0)
        return Key(nullptr, EVP_PKEY_free);
    Key key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    char group[32] = {};
    std::size_t length = 0;
    if (key == nullptr || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC ||
        EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                       &length) != 1 ||
        std::strcmp(group, "prime256v1") != 0)
        return Key(nullptr, EVP_PKEY_free);
    return key;
}

// The DER signature of `message`'s SHA-256, sized by a first call that writes nothing.
bool digestSign(EVP_PKEY* key, std::string_view message, std::string& signature) {
    const Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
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
    const Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (key == nullptr || !writePem(key.get(), pair)) {
        pair.error = lastError();
        return pair;
    }
    pair.outcome = SigningOutcome::Done;
    return pair;
}

Signed signP256(std::string_view privateKeyPem, std::string_view message) {
    Signed result;
    const Key key = readP256Key(privateKeyPem);
    if (key == nullptr) {
        ERR_clear_error();
        result.outcome = SigningOutcome::KeyRefused;
    } else if (digestSign(key.get(), message, result.signature)) {
        result.outcome = SigningOutcome::Done;
    } else {
        result.error = lastError();
        result.signature.clear();
    }
    return result;
}

}  // namespace tolvarine
