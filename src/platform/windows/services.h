#pragma once
// The Windows seam's services beside files and processes: SHA-256 and error texts.

#include <windows.h>

#include <functional>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/system.h"

namespace tolvarine::windows {

/// A fresh SHA-256 computation from CNG, or null when the provider cannot be opened.
std::unique_ptr<Sha256> newSha256();

/// The process's one SHA-256 algorithm provider, opened at its first use; null when it cannot be
/// opened.
void* sha256Provider();
/// Fills the buffer from the system-preferred random generator (BCryptGenRandom); its NTSTATUS
/// when it fails.
Result<void> fillRandom(unsigned char* buffer, std::size_t size);

/// The system's message for an error value in US English, else the default language, else any;
/// trailing white space removed, as UTF-8; "unknown error" where the system has none.
std::string messageText(ErrorCode code);

/// The message for an error from its own table: the system's for Win32, ntdll's for an NTSTATUS,
/// the reason's for an unreported one; "unknown error" for another system's error.
std::string messageText(const SystemError& error);

/// Gives the UTF-16 message of a code in one language (FormatMessageW); false when it has none.
/// Tests stand in for the system with it.
using MessageSource = std::function<bool(DWORD code, DWORD language, std::wstring& text)>;

/// messageText, asking `source` in the languages' order.
std::string messageTextFrom(ErrorCode code, const MessageSource& source);

}  // namespace tolvarine::windows
