// Test support on Windows: finding sibling programs and running a child to its end.
#include <windows.h>

#include <string>
#include <vector>

#include "support/files.h"

namespace tolvarine::testing {
namespace {

// Quotes one argument by the rules CommandLineToArgvW reads back.
std::wstring quote(const std::wstring& word) {
    if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) return word;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

}  // namespace

Path siblingExecutable(std::string_view name) {
    std::wstring self(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    self.resize(n);
    return self.substr(0, self.find_last_of(L"\\/") + 1) + native(name) + L".exe";
}

int runProgram(const Path& executable, const std::vector<NativeString>& arguments) {
    std::wstring commandLine = quote(executable);
    for (const std::wstring& a : arguments) commandLine += L" " + quote(a);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &info))
        return -1;
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return static_cast<int>(code);
}

}  // namespace tolvarine::testing
