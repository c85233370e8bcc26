#pragma once
// The text rules every layer shares: UTF-16 to UTF-8, well-formed UTF-8, strict unsigned
// decimal, and cutting a text into lines.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvarine {

/// UTF-16 code units (one per wchar_t) to UTF-8. An unpaired surrogate, or a unit above 0xFFFF,
/// becomes U+FFFD (EF BF BD). No terminating zero; empty gives empty; never fails.
std::string toUtf8(std::wstring_view utf16);

/// True when `text` is one or more ASCII digits whose value fits in 64 bits; `value` then holds
/// it. Leading zeros are allowed; signs, blanks and prefixes are not. After false `value` is
/// meaningless.
bool parseUnsigned64(std::string_view text, std::uint64_t& value);

/// The length of the well-formed UTF-8 sequence that starts at `text[i]` (1 for ASCII), or 0
/// when none does: overlong forms, surrogates (U+D800 to U+DFFF), values above U+10FFFF and a
/// sequence cut short are not well-formed.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i);

/// True when the whole text is well-formed UTF-8.
bool isUtf8(std::string_view text);

/// How a reader cuts a text into lines beyond what every reader does: a line ends at LF, a text
/// without bytes has no line, a final LF starts no further one, a last line without LF still
/// counts, and one CR that ends a line (before its LF, or at the text's end) is no part of it.
struct LineRules {
    /// Only a CR before an LF ends a line; one that ends the text stays in its last line.
    bool crOnlyBeforeLf = false;
    /// Refuse the text when a line holds a CR of its own.
    bool refuseLoneCr = false;
    /// Refuse the text when a line is empty.
    bool refuseEmptyLine = false;
    /// Refuse the text when a line holds a zero byte.
    bool refuseZeroByte = false;
};

/// One line of a text: its bytes without the line end, where they start, and where its LF is
/// (the text's size for a last line without one).
struct TextLine {
    std::string_view text;
    std::size_t start = 0;
    std::size_t end = 0;
};

/// Hands each line of `text` to `take` (a TextLine) in order; false at the first line `rules`
/// refuse or `take` answers false for.
template <typename Take>
bool forEachLine(std::string_view text, const LineRules& rules, Take take) {
    if (text.empty()) return true;
    const std::size_t size = text.ends_with('\n') ? text.size() - 1 : text.size();
    for (std::size_t start = 0; start <= size;) {
        const std::size_t end = std::min(text.find('\n', start), size);
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r') && (end < text.size() || !rules.crOnlyBeforeLf))
            line.remove_suffix(1);
        if ((rules.refuseLoneCr && line.find('\r') != std::string_view::npos) ||
            (rules.refuseEmptyLine && line.empty()) ||
            (rules.refuseZeroByte && line.find('\0') != std::string_view::npos) ||
            !take(TextLine{line, start, end}))
            return false;
        start = end + 1;
    }
    return true;
}

}  // namespace tolvarine
