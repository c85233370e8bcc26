#pragma once
// The command line of the restart executable, kept apart so that its exact text can be tested.

#include <string>

namespace tolvarine {

/// The executable's path text exactly as given, between two double quotes, with no arguments.
inline std::wstring restartCommandLine(const std::wstring& executable) {
    return L"\"" + executable + L"\"";
}

}  // namespace tolvarine
