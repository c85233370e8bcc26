#pragma once
// Signature checks on POSIX, through OpenSSL's EVP.

#include <openssl/types.h>

#include <memory>
#include <string_view>

#include "platform/signature.h"

namespace tolvarine::posix {

/// An OpenSSL key, freed by EVP_PKEY_free.
using EvpKey = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;
/// An OpenSSL digest context, freed by EVP_MD_CTX_free.
using EvpContext = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

/// True when `key` is an EC key on prime256v1.
bool isP256Key(const EVP_PKEY* key);

/// OpenSSL's last error on this thread, its error queue left empty.
ErrorCode takeOpensslError();

/// System::isUsablePublicKey with OpenSSL: our decoder's rules, then d2i_PUBKEY's checks.
Result<bool> isUsableP256Key(std::string_view publicKey);

/// System::verifySignature with OpenSSL.
Result<SignatureVerdict> verifyP256Signature(std::string_view publicKey, std::string_view signature,
                                           std::string_view message);

}  // namespace tolvarine::posix
