#pragma once
// Signature checks on POSIX, through OpenSSL's EVP.

#include <string_view>

#include "platform/signature.h"

namespace tolvarine::posix {

/// System::verifySignature with OpenSSL.
SignatureCheck verifyP256Signature(std::string_view publicKey, std::string_view signature,
                                   std::string_view message);

}  // namespace tolvarine::posix
