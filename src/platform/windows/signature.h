#pragma once
// Signature checks on Windows, through CNG.

#include <string_view>

#include "platform/signature.h"

namespace tolvarine::windows {

/// The process's ECDSA P-256 algorithm provider (a BCRYPT_ALG_HANDLE), opened once at the first
/// use, threads racing to it included; null with the NTSTATUS in `status` when it cannot be.
void* ecdsaP256Provider(ErrorCode& status);

/// The SHA-256 of `message` from CNG; false when the provider fails.
bool sha256Of(std::string_view message, unsigned char (&digest)[32]);

/// System::isUsablePublicKey with CNG: our decoder's rules, then BCryptImportKeyPair's.
Result<bool> isUsableP256Key(std::string_view publicKey);

/// System::verifySignature with CNG.
Result<SignatureVerdict> verifyP256Signature(std::string_view publicKey,
                                             std::string_view signature,
                                             std::string_view message);

}  // namespace tolvarine::windows
