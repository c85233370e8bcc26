// Windows text conversions: paths are UTF-16, record texts reach them through the process's ANSI
// code page and the journal's boot image path through UTF-8; both refuse bytes that do not decode
// instead of letting the system substitute a replacement character.
#include <windows.h>

#include <climits>

#include "base/text.h"
#include "platform/native.h"

namespace tolvarine {
namespace {

// A zero byte would silently cut every path the system is handed, so it never decodes.
bool widen(UINT codePage, std::string_view text, Path& out) {
    if (text.find('\0') != std::string_view::npos || text.size() > INT_MAX) return false;
    if (text.empty()) {
        out.clear();
        return true;
    }
    const int length = static_cast<int>(text.size());
    const int needed =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (needed <= 0) return false;
    Path wide(static_cast<std::size_t>(needed), L'\0');
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(),
                            needed) != needed)
        return false;
    out = std::move(wide);
    return true;
}

}  // namespace

Path pathFromAscii(std::string_view ascii) {
    Path out;
    out.reserve(ascii.size());
    for (const char c : ascii) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return out;
}

bool pathFromRecordText(std::string_view text, Path& out) { return widen(CP_ACP, text, out); }

bool pathFromUtf8(std::string_view text, Path& out) { return widen(CP_UTF8, text, out); }

std::string nativeToUtf8(NativeView text) { return toUtf8(text); }

}  // namespace tolvarine
