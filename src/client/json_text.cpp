#include "client/json_text.h"

#include "base/hex.h"

namespace tolvarine::client {
namespace {

// The length of the well-formed UTF-8 sequence that starts at `i` (1 for ASCII), or 0. Overlong
// forms (after E0 and F0 a narrower second byte), surrogates (after ED) and values above U+10FFFF
// (after F4) are not well-formed.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80) return 1;
    const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    if (b < 0xC2 || b > 0xF4 || i + n > text.size()) return 0;
    const unsigned low = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
    const unsigned high = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return n;
}

// `prefix` and the byte as two lower-case hex digits.
void appendHex(std::string& out, std::string_view prefix, unsigned char c) {
    appendHexByte(out.append(prefix), c);
}

}  // namespace

std::string printableText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = sequenceLength(text, i);
        const std::size_t step = n == 0 ? 1 : n;
        // U+0080 to U+009F are C1 controls, which terminals act on like C0 ones.
        const auto next = [&] { return static_cast<unsigned char>(text[i + 1]); };
        const bool control = n == 0 || (n == 1 && (c < 0x20 || c == 0x7F)) ||
                             (n == 2 && c == 0xC2 && next() < 0xA0);
        if (c == '\\') out += "\\\\";
        else if (!control) out.append(text.substr(i, step));
        else
            for (std::size_t k = 0; k < step; ++k)
                appendHex(out, "\\x", static_cast<unsigned char>(text[i + k]));
        i += step;
    }
    return out;
}

std::string wellFormedUtf8(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequenceLength(text, i);
        if (n == 0) out += "\xEF\xBF\xBD";
        else out.append(text.substr(i, n));
        i += n == 0 ? 1 : n;
    }
    return out;
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i)
        out.append(i == 0 ? "" : separator).append(texts[i]);
    return out;
}

}  // namespace tolvarine::client
