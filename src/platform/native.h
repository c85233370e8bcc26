#pragma once
// The native text type of the host: UTF-16 on Windows, bytes on POSIX. Paths and the argument
// vector travel in it; record texts stay byte strings (std::string).

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvarine {

#ifdef _WIN32
using NativeChar = wchar_t;
/// What the host's executable files end in.
inline constexpr std::string_view ExecutableSuffix = ".exe";
#else
using NativeChar = char;
inline constexpr std::string_view ExecutableSuffix = "";
#endif

using NativeString = std::basic_string<NativeChar>;
using NativeView = std::basic_string_view<NativeChar>;
/// A file-system path in the host's native text.
using Path = NativeString;

/// A system error value as a trace line prints it: GetLastError on Windows, errno on POSIX.
using ErrorCode = std::uint32_t;

/// Widens (or copies) pure ASCII text into native text. Only for the helper's own fixed names.
Path pathFromAscii(std::string_view ascii);

/// Record text (an item name, a staged path, a transaction id) as a path element: the process
/// ANSI code page on Windows, the bytes unchanged on POSIX. False when the text cannot be
/// converted.
bool pathFromRecordText(std::string_view text, Path& out);

/// UTF-8 text (a boot image path read back from the journal) as a path. False when it is not valid.
bool pathFromUtf8(std::string_view text, Path& out);

/// A native string as UTF-8 bytes: toUtf8 on Windows, the bytes unchanged on POSIX.
std::string nativeToUtf8(NativeView text);

}  // namespace tolvarine
