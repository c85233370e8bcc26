/*
 * Walks text one UTF-8 sequence at a time and rewrites what must not reach a reader or a terminal
 * as it is. Both walks rely on utf8SequenceLength giving 0 for a broken byte, and then advance by
 * one byte, so each broken byte is replaced by itself and the loop always ends. The two terminal
 * forms share one walk and differ only in how they treat a backslash.
 */
#include "client/json_text.h"

#include "base/hex.h"
#include "base/text.h"

namespace tolvarine::client {
namespace {

// `prefix` and the byte as two lower-case hex digits.
void appendHex(std::string& out, std::string_view prefix, unsigned char c) {
    appendHexByte(out.append(prefix), c);
}

// Control and broken bytes as "\xHH"; '\' doubled when `doubleBackslash`.
std::string printable(std::string_view text, bool doubleBackslash) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = utf8SequenceLength(text, i);
        const std::size_t step = n == 0 ? 1 : n;
        // U+0080 to U+009F are C1 controls, which terminals act on like C0 ones.
        const auto next = [&] { return static_cast<unsigned char>(text[i + 1]); };
        // next() is reached only when n is 2, so it never reads past the end. C2 9B is a control
        // and becomes "\xc2\x9b"; C2 A0 is not and passes unchanged.
        const bool control = n == 0 || (n == 1 && (c < 0x20 || c == 0x7F)) ||
                             (n == 2 && c == 0xC2 && next() < 0xA0);
        if (c == '\\' && doubleBackslash) out += "\\\\";
        else if (!control) out.append(text.substr(i, step));
        else
            for (std::size_t k = 0; k < step; ++k)
                appendHex(out, "\\x", static_cast<unsigned char>(text[i + k]));
        i += step;
    }
    return out;
}

}  // namespace

std::string printableText(std::string_view text) { return printable(text, true); }

std::string printablePath(std::string_view text) { return printable(text, false); }

std::string wellFormedUtf8(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8SequenceLength(text, i);
        if (n == 0) out += "\xEF\xBF\xBD";
        else out.append(text.substr(i, n));
        i += n == 0 ? 1 : n;
    }
    return out;
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    // An empty text still gets its separator: "a", "" and "c" give "a, , c".
    for (std::size_t i = 0; i < texts.size(); ++i)
        out.append(i == 0 ? "" : separator).append(texts[i]);
    return out;
}

}  // namespace tolvarine::client
