// CNG takes neither DER keys nor DER signatures: our decoders give it the point X||Y as a public
// key blob and r||s side by side, and CNG's SHA-256 hashes the message first.

#include "platform/windows/signature.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <vector>

#include "platform/der.h"
#include "platform/windows/services.h"

namespace tolvarine::windows {
namespace {

constexpr NTSTATUS kInvalidSignature = static_cast<NTSTATUS>(0xC000A000);
constexpr NTSTATUS kNoMemory = static_cast<NTSTATUS>(0xC0000017);

struct Provider {
    BCRYPT_ALG_HANDLE handle = nullptr;
    NTSTATUS status = 0;
};

// Opened at the first check and kept for the process: a function-local static is initialised
// exactly once even when threads race to it, and never changes afterwards. A failed open stays
// failed; it only happens when the system lacks the algorithm or memory.
const Provider& ecdsaProvider() {
    static const Provider provider = [] {
        Provider opened;
        opened.status =
            BCryptOpenAlgorithmProvider(&opened.handle, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
        if (opened.status != 0) opened.handle = nullptr;
        return opened;
    }();
    return provider;
}

SystemError failed(NTSTATUS status) {
    return SystemError::of(ErrorDomain::NtStatus, static_cast<ErrorCode>(status));
}

// A public key blob: the header, then X and Y.
std::vector<UCHAR> publicBlob(const P256Pair& point) {
    const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, kP256Bytes};
    std::vector<UCHAR> blob(sizeof header + point.size());
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, point.data(), point.size());
    return blob;
}

// The hash's calls give no status of their own.
Result<SignatureVerdict> verifyWith(BCRYPT_KEY_HANDLE key, P256Pair& rs,
                                    std::string_view message) {
    unsigned char digest[32] = {};
    if (!sha256Of(message, digest)) return SystemError::unreported(Unreported::ProviderSilent);
    const NTSTATUS status = BCryptVerifySignature(key, nullptr, digest, sizeof digest, rs.data(),
                                                  static_cast<ULONG>(rs.size()), 0);
    if (status == 0) return SignatureVerdict::Valid;
    if (status == kInvalidSignature) return SignatureVerdict::Invalid;
    return failed(status);
}

// The point as a CNG key in `key`, which the caller destroys; false, with no key, when CNG refuses
// what our decoder took: a point off the curve.
Result<bool> importPoint(const P256Pair& point, BCRYPT_KEY_HANDLE& key) {
    const Provider& provider = ecdsaProvider();
    if (provider.handle == nullptr) return failed(provider.status);
    std::vector<UCHAR> blob = publicBlob(point);
    const NTSTATUS imported = BCryptImportKeyPair(provider.handle, nullptr, BCRYPT_ECCPUBLIC_BLOB,
                                                  &key, blob.data(),
                                                  static_cast<ULONG>(blob.size()), 0);
    if (imported == kNoMemory) return failed(imported);
    if (imported != 0) key = nullptr;
    return imported == 0;
}

}  // namespace

void* ecdsaP256Provider(ErrorCode& status) {
    const Provider& provider = ecdsaProvider();
    status = static_cast<ErrorCode>(provider.status);
    return provider.handle;
}

bool sha256Of(std::string_view message, unsigned char (&digest)[32]) {
    const std::unique_ptr<Sha256> hash = newSha256();
    return hash != nullptr &&
           hash->update(reinterpret_cast<const unsigned char*>(message.data()), message.size()) &&
           hash->finish(digest);
}

Result<bool> isUsableP256Key(std::string_view publicKey) {
    const std::optional<P256Pair> point = decodeP256PublicKey(publicKey);
    if (!point) return false;
    BCRYPT_KEY_HANDLE key = nullptr;
    const Result<bool> imported = importPoint(*point, key);
    if (key != nullptr) BCryptDestroyKey(key);
    return imported;
}

Result<SignatureVerdict> verifyP256Signature(std::string_view publicKey,
                                             std::string_view signature,
                                             std::string_view message) {
    const std::optional<P256Pair> point = decodeP256PublicKey(publicKey);
    if (!point) return SignatureVerdict::KeyRefused;
    std::optional<P256Pair> rs = decodeP256Signature(signature);
    if (!rs) return SignatureVerdict::SignatureMalformed;
    BCRYPT_KEY_HANDLE key = nullptr;
    const Result<bool> imported = importPoint(*point, key);
    if (!imported) return imported.error();
    if (!*imported) return SignatureVerdict::KeyRefused;
    const Result<SignatureVerdict> check = verifyWith(key, *rs, message);
    BCryptDestroyKey(key);
    return check;
}

}  // namespace tolvarine::windows
