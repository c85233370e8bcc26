#pragma once
// The Windows command line of a started process, kept apart so that its exact text is tested on
// every host.

#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// One word quoted so that CommandLineToArgvW (and the C runtime) read it back unchanged: bare
/// when it is not empty and holds no blank, tab or double quote; otherwise between double quotes,
/// with backslashes doubled before a quote and at the end, and each quote escaped.
std::wstring quoteArgument(std::wstring_view word);

/// The executable's quoted path followed by each quoted argument, separated by one blank.
std::wstring argumentCommandLine(std::wstring_view executable,
                                 const std::vector<std::wstring>& arguments);

}  // namespace tolvarine
