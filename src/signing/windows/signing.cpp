// Keys and signatures with CNG's BCrypt primitives. Wine's NCrypt refuses to import keys
// (NCryptImportKey answers NTE_INVALID_PARAMETER for PKCS#8 and ECC blobs alike), so a PKCS#8 key
// is decoded by us into a BCrypt private key blob, and a made key is exported as one and encoded
// by us. crypt32 does the PEM base64.

#include "signing/signing.h"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstring>
#include <vector>

#include "platform/der.h"
#include "platform/windows/signature.h"

namespace tolvarine {
namespace {

using windows::ecdsaP256Provider;

// STATUS_UNSUCCESSFUL, for an answer of the wrong size.
constexpr NTSTATUS kUnsuccessful = static_cast<NTSTATUS>(0xC0000001);
constexpr std::string_view kPrivateLabel = "PRIVATE KEY";
constexpr std::string_view kPublicLabel = "PUBLIC KEY";

// A BCrypt ECC private key blob: the header, X, Y and d.
using PrivateBlob = std::array<UCHAR, sizeof(BCRYPT_ECCKEY_BLOB) + 3 * kP256Bytes>;

PrivateBlob blobOf(const P256PrivateKey& key) {
    const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, kP256Bytes};
    PrivateBlob blob{};
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, key.point.data(), key.point.size());
    std::memcpy(blob.data() + sizeof header + key.point.size(), key.scalar.data(), kP256Bytes);
    return blob;
}

P256PrivateKey keyOf(const PrivateBlob& blob) {
    P256PrivateKey key;
    std::memcpy(key.point.data(), blob.data() + sizeof(BCRYPT_ECCKEY_BLOB), key.point.size());
    std::memcpy(key.scalar.data(), blob.data() + sizeof(BCRYPT_ECCKEY_BLOB) + key.point.size(),
                kP256Bytes);
    return key;
}

// The PEM text of DER bytes: base64 in lines of 64 with LF endings, between the label's lines.
bool pemOf(std::string_view label, const std::string& der, std::string& pem) {
    const auto* bytes = reinterpret_cast<const BYTE*>(der.data());
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCR;
    DWORD size = 0;
    if (!CryptBinaryToStringA(bytes, static_cast<DWORD>(der.size()), flags, nullptr, &size))
        return false;
    std::string base64(size, '\0');
    if (!CryptBinaryToStringA(bytes, static_cast<DWORD>(der.size()), flags, base64.data(), &size))
        return false;
    base64.resize(size);
    pem = "-----BEGIN " + std::string(label) + "-----\n" + base64 + "-----END " +
          std::string(label) + "-----\n";
    return true;
}

// The DER bytes of a PEM PKCS#8 private key; empty for any other text.
std::string derOfPrivatePem(std::string_view pem) {
    if (pem.find("-----BEGIN PRIVATE KEY-----") != 0) return {};
    const DWORD flags = CRYPT_STRING_BASE64HEADER;
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), flags, nullptr, &size,
                              nullptr, nullptr))
        return {};
    std::string der(size, '\0');
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), flags,
                              reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr))
        return {};
    der.resize(size);
    return der;
}

// A fresh key, exported as a private blob.
NTSTATUS generated(BCRYPT_ALG_HANDLE provider, PrivateBlob& blob) {
    BCRYPT_KEY_HANDLE key = nullptr;
    NTSTATUS status = BCryptGenerateKeyPair(provider, &key, 256, 0);
    if (status != 0) return status;
    status = BCryptFinalizeKeyPair(key, 0);
    ULONG got = 0;
    if (status == 0)
        status = BCryptExportKey(key, nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(),
                                 static_cast<ULONG>(blob.size()), &got, 0);
    BCryptDestroyKey(key);
    return status == 0 && got != blob.size() ? kUnsuccessful : status;
}

bool writePem(const P256PrivateKey& key, KeyPair& pair) {
    pair.publicKeyDer = encodeP256PublicKey(key.point);
    return pemOf(kPrivateLabel, encodeP256PrivateKey(key), pair.privateKey) &&
           pemOf(kPublicLabel, pair.publicKeyDer, pair.publicKey);
}

// r and s of the SHA-256 of `message` under the key, side by side.
NTSTATUS signedPair(BCRYPT_ALG_HANDLE provider, const P256PrivateKey& key,
                    std::string_view message, P256Pair& rs) {
    PrivateBlob blob = blobOf(key);
    BCRYPT_KEY_HANDLE handle = nullptr;
    NTSTATUS status = BCryptImportKeyPair(provider, nullptr, BCRYPT_ECCPRIVATE_BLOB, &handle,
                                          blob.data(), static_cast<ULONG>(blob.size()), 0);
    SecureZeroMemory(blob.data(), blob.size());
    if (status != 0) return status;
    unsigned char digest[32] = {};
    ULONG got = 0;
    status = windows::sha256Of(message, digest)
                 ? BCryptSignHash(handle, nullptr, digest, sizeof digest, rs.data(),
                                  static_cast<ULONG>(rs.size()), &got, 0)
                 : kUnsuccessful;
    BCryptDestroyKey(handle);
    return status == 0 && got != rs.size() ? kUnsuccessful : status;
}

}  // namespace

// BCrypt has no PBES2: an encrypted key is for the openssl command line here.
bool readsEncryptedKeys() { return false; }

KeyPair makeP256KeyPair(Passphrase passphrase) {
    KeyPair pair;
    if (passphrase) {
        pair.outcome = SigningOutcome::Unsupported;
        return pair;
    }
    void* provider = ecdsaP256Provider(pair.error);
    if (provider == nullptr) return pair;
    PrivateBlob blob{};
    const NTSTATUS status = generated(static_cast<BCRYPT_ALG_HANDLE>(provider), blob);
    pair.error = static_cast<ErrorCode>(status);
    if (status == 0 && writePem(keyOf(blob), pair)) pair.outcome = SigningOutcome::Done;
    SecureZeroMemory(blob.data(), blob.size());
    return pair;
}

Signed signP256(std::string_view privateKeyPem, std::string_view message, Passphrase passphrase) {
    Signed result;
    const std::optional<P256PrivateKey> key = decodeP256PrivateKey(derOfPrivatePem(privateKeyPem));
    if (!key) {
        const bool encrypted = privateKeyPem.starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----");
        result.outcome = !encrypted   ? SigningOutcome::KeyRefused
                         : passphrase ? SigningOutcome::Unsupported
                                      : SigningOutcome::KeyEncrypted;
        return result;
    }
    void* provider = ecdsaP256Provider(result.error);
    if (provider == nullptr) return result;
    P256Pair rs{};
    const NTSTATUS status = signedPair(static_cast<BCRYPT_ALG_HANDLE>(provider), *key, message, rs);
    result.error = static_cast<ErrorCode>(status);
    if (status != 0) return result;
    result.signature = encodeP256Signature(rs);
    result.outcome = SigningOutcome::Done;
    return result;
}

}  // namespace tolvarine
