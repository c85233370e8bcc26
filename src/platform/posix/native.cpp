// Text conversions on POSIX: paths are byte strings, so record text and UTF-8 pass unchanged. A
// zero byte is refused because the system would silently cut the path short there.
#include "platform/native.h"

namespace tolvarine {
namespace {

bool copyPathBytes(std::string_view text, Path& out) {
    if (text.find('\0') != std::string_view::npos) return false;
    out.assign(text);
    return true;
}

}  // namespace

Path pathFromAscii(std::string_view ascii) { return Path(ascii); }

bool pathFromRecordText(std::string_view text, Path& out) { return copyPathBytes(text, out); }

bool pathFromUtf8(std::string_view text, Path& out) { return copyPathBytes(text, out); }

std::string nativeToUtf8(NativeView text) { return std::string(text); }

}  // namespace tolvarine
