#pragma once
// The POSIX seam's services beside files and processes: SHA-256 and error texts.

#include <memory>
#include <string>

#include "platform/system.h"

namespace tolvarine::posix {

/// A fresh SHA-256 computation from OpenSSL's EVP, or null when it cannot be set up.
std::unique_ptr<Sha256> newSha256();

/// The C library's message for an errno value, trailing white space removed; "unknown error"
/// where it has none.
std::string messageText(ErrorCode code);

/// The message for an error from its own table: errno's, OpenSSL's, or an unreported error's
/// reason; "unknown error" for another system's error.
std::string messageText(const SystemError& error);

}  // namespace tolvarine::posix
