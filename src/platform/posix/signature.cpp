// OpenSSL checks the signature itself; our decoders run first so that Linux refuses exactly what
// the Windows build refuses (OpenSSL alone would take compressed points or BER lengths). OpenSSL
// keeps no state of ours between calls, so concurrent checks share nothing.

#include "platform/posix/signature.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "platform/der.h"

namespace tolvarine::posix {
namespace {


const unsigned char* bytesOf(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// The key OpenSSL reads from all of `der`, when it is EC on prime256v1 (the point checked to lie
// on the curve); null otherwise.
EvpKey p256Key(std::string_view der) {
    const unsigned char* next = bytesOf(der);
    EvpKey key(d2i_PUBKEY(nullptr, &next, static_cast<long>(der.size())), EVP_PKEY_free);
    const bool whole = key != nullptr && next == bytesOf(der) + der.size();
    return whole && isP256Key(key.get()) ? std::move(key) : EvpKey(nullptr, EVP_PKEY_free);
}

// OpenSSL's own number, or the reason there is none when its queue is empty.
SystemError providerFailed() {
    const ErrorCode error = takeOpensslError();
    return error != 0 ? SystemError::of(ErrorDomain::OpenSsl, error)
                      : SystemError::unreported(Unreported::ProviderSilent);
}

Result<SignatureVerdict> verifyWith(EVP_PKEY* key, std::string_view signature,
                                    std::string_view message) {
    const EvpContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (context == nullptr ||
        EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1)
        return providerFailed();
    const int verified = EVP_DigestVerify(context.get(), bytesOf(signature), signature.size(),
                                          bytesOf(message), message.size());
    if (verified < 0) return providerFailed();
    ERR_clear_error();  // a mismatch may leave an entry behind
    return verified == 1 ? SignatureVerdict::Valid : SignatureVerdict::Invalid;
}

}  // namespace

bool isP256Key(const EVP_PKEY* key) {
    char group[32] = {};
    std::size_t length = 0;
    return EVP_PKEY_get_base_id(key) == EVP_PKEY_EC &&
           EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                          &length) == 1 &&
           std::strcmp(group, "prime256v1") == 0;
}

ErrorCode takeOpensslError() {
    const unsigned long error = ERR_peek_last_error();
    ERR_clear_error();
    return static_cast<ErrorCode>(error);
}

Result<bool> isUsableP256Key(std::string_view publicKey) {
    if (!decodeP256PublicKey(publicKey)) return false;
    const bool usable = p256Key(publicKey) != nullptr;
    ERR_clear_error();
    return usable;
}

Result<SignatureVerdict> verifyP256Signature(std::string_view publicKey,
                                             std::string_view signature,
                                             std::string_view message) {
    if (!decodeP256PublicKey(publicKey)) return SignatureVerdict::KeyRefused;
    if (!decodeP256Signature(signature)) return SignatureVerdict::SignatureMalformed;
    const EvpKey key = p256Key(publicKey);
    if (key == nullptr) {
        ERR_clear_error();
        return SignatureVerdict::KeyRefused;
    }
    return verifyWith(key.get(), signature, message);
}

}  // namespace tolvarine::posix
