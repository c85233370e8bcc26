#pragma once
// The Windows seam's services beside files and processes: SHA-256 and error texts.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/system.h"

namespace tolvarine::windows {

/// A fresh SHA-256 computation from CNG, or null when the provider cannot be opened.
std::unique_ptr<Sha256> newSha256();

/// Fills the buffer from the system-preferred random generator (BCryptGenRandom).
bool fillRandom(unsigned char* buffer, std::size_t size);

/// The system's message for an error value in US English, else the default language, else any;
/// trailing white space removed, "unknown error" where the system has none.
std::string messageText(ErrorCode code);

}  // namespace tolvarine::windows
