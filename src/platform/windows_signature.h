#pragma once
// Signature checks on Windows, through CNG.

#include <string_view>

#include "platform/signature.h"

namespace tolvarine::windows {

/// System::verifySignature with CNG.
SignatureCheck verifyP256Signature(std::string_view publicKey, std::string_view signature,
                                   std::string_view message);

}  // namespace tolvarine::windows
