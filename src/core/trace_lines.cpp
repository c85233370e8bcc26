/*
 * Turns a line's form into its text: fixed text is copied, and each bracketed name gives way to
 * the next piece, escaped.
 */
#include "core/trace_lines.h"

#include "base/hex.h"

namespace tolvarine {

std::string tracePiece(std::string_view piece) {
    std::string text;
    text.reserve(piece.size());
    for (const char ch : piece) {
        // Where char is signed, bytes from 0x80 up would compare below 0x20 and be escaped.
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F) text += ch;
        else appendHexByte(text.append("\\x"), c);
    }
    return text;
}

std::string fillTraceForm(std::string_view form, std::initializer_list<std::string_view> pieces) {
    std::string text;
    const std::string_view* piece = pieces.begin();
    for (std::size_t open = form.find('<'); open != std::string_view::npos; open = form.find('<')) {
        text.append(form.substr(0, open));
        const std::size_t close = form.find('>', open);
        if (close == std::string_view::npos) break;
        // Once the pieces run out, further names are replaced by nothing; surplus pieces are
        // ignored.
        if (piece != pieces.end()) text.append(tracePiece(*piece++));
        form.remove_prefix(close + 1);
    }
    return text.append(form);
}

}  // namespace tolvarine
