#include "platform/windows/argument_quoting.h"

namespace tolvarine {

// Backslashes are literal except in a run that ends at a double quote, where they pair up.
std::wstring quoteArgument(std::wstring_view word) {
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(word);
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

// The path is always quoted: the system reads the program name up to the next quote, without
// escapes, so a path with a blank must not stand bare.
std::wstring argumentCommandLine(std::wstring_view executable,
                                 const std::vector<std::wstring>& arguments) {
    std::wstring line = L"\"" + std::wstring(executable) + L"\"";
    for (const std::wstring& word : arguments) line.append(L" ").append(quoteArgument(word));
    return line;
}

}  // namespace tolvarine
