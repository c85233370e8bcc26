#include "base/text.h"

#include <charconv>

namespace tolvarine {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The lead byte marks how many continuation bytes follow; each carries six bits, highest first.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
        return;
    }
    // Index 0 is not reached, since one-byte values have returned. U+20AC takes two continuations:
    // 0xE0 | 0x2 gives E2, then 82 and AC follow.
    static constexpr unsigned lead[] = {0, 0xC0, 0xE0, 0xF0};
    const int continuations = cp < 0x800 ? 1 : cp < 0x10000 ? 2 : 3;
    out += static_cast<char>(lead[continuations] | (cp >> (6 * continuations)));
    for (int shift = 6 * (continuations - 1); shift >= 0; shift -= 6)
        out += static_cast<char>(0x80 | ((cp >> shift) & 0x3F));
}

bool isHigh(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string toUtf8(std::wstring_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        auto unit = static_cast<char32_t>(utf16[i]);
        // The ++i consumes the low half. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (isHigh(unit) && i + 1 < utf16.size() && isLow(static_cast<char32_t>(utf16[i + 1])))
            unit = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(utf16[++i]) - 0xDC00);
        else if (unit > 0xFFFF || isHigh(unit) || isLow(unit))
            unit = kReplacement;
        appendUtf8(out, unit);
    }
    return out;
}

// After E0 and F0 a narrower second byte keeps out overlong forms, after ED surrogates, and after
// F4 values above U+10FFFF.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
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

bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8SequenceLength(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool parseUnsigned64(std::string_view text, std::uint64_t& value) {
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars stops without error at the first non-digit, so "5 " is refused only by comparing
    // stop with end.
    return error == std::errc() && stop == end;
}

}  // namespace tolvarine
