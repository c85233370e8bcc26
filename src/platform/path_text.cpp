/*
 * Works on paths purely as text, for Windows and POSIX rules alike, without asking the file
 * system. Most operations split a path into root name, root directory and components, change the
 * components and compose the text again. The volume components, such as a share's name, belong to
 * the root in effect: normalizing never removes them and walkStart ends after them. The last two
 * functions build the Windows forms that start with \\?\.
 */
#include "platform/path_text.h"

#include <algorithm>
#include <type_traits>

namespace tolvarine {
namespace {

template <class Char>
bool isAsciiLetter(Char c) {
    return (c >= Char('a') && c <= Char('z')) || (c >= Char('A') && c <= Char('Z'));
}

// False past the end, so callers may test an index without checking the length first.
template <class Style, class View>
bool isSep(View text, std::size_t i) {
    return i < text.size() && Style::isSeparator(text[i]);
}

bool isDevicePrefix(std::wstring_view p) {
    using S = WindowsStyle;
    return p.size() >= 4 && isSep<S>(p, 0) && isSep<S>(p, 3) &&
           ((isSep<S>(p, 1) && (p[2] == L'?' || p[2] == L'.')) || (p[1] == L'?' && p[2] == L'?'));
}

// Length of the root name, which is where the rest of the path starts: a device prefix, a
// server's name after two separators, or a drive letter and its colon; nothing on POSIX.
template <class Style>
std::size_t rootNameLength([[maybe_unused]] std::basic_string_view<typename Style::Char> p) {
    if constexpr (std::is_same_v<Style, WindowsStyle>) {
        using S = WindowsStyle;
        // The closing separator is left out of the name, so split finds it as the root directory.
        if (isDevicePrefix(p)) return 3;
        if (p.size() > 2 && isSep<S>(p, 0) && isSep<S>(p, 1) && !isSep<S>(p, 2)) {
            std::size_t end = 2;
            while (end < p.size() && !S::isSeparator(p[end])) ++end;
            return end;
        }
        if (p.size() >= 2 && isAsciiLetter(p[0]) && p[1] == L':') return 2;
    }
    return 0;
}

// Equal to the lower-case ASCII word, the letters of `text` in either case.
template <class String>
bool equalsIgnoringCase(const String& text, std::string_view ascii) {
    // Only the letters of `text` are lowered, so the word must already be in lower case.
    return std::ranges::equal(text, ascii, [](auto c, char lower) {
        return (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) == lower;
    });
}

}  // namespace

// On Windows a drive needs its root directory and "\??\" no second separator; a share and the
// other device forms are absolute as they stand.
template <class Style>
bool PathText<Style>::isAbsolute(View p) {
    if constexpr (std::is_same_v<Style, WindowsStyle>) {
        const std::size_t name = rootNameLength<Style>(p);
        if (name == 2) return isSep<Style>(p, 2);
        if (name == 3 && p[1] == L'?') return !isSep<Style>(p, 4);
        return name > 0;
    } else {
        return !p.empty() && p[0] == '/';
    }
}

template <class Style>
PathParts<Style> PathText<Style>::split(View p) {
    PathParts<Style> parts;
    const std::size_t nameLength = rootNameLength<Style>(p);
    for (std::size_t i = 0; i < nameLength; ++i)
        parts.rootName += Style::isSeparator(p[i]) ? Style::preferred : p[i];
    std::size_t i = nameLength;
    parts.rootDirectory = isSep<Style>(p, i);
    while (i < p.size()) {
        while (i < p.size() && Style::isSeparator(p[i])) ++i;
        const std::size_t start = i;
        while (i < p.size() && !Style::isSeparator(p[i])) ++i;
        if (i > start) parts.components.emplace_back(p.substr(start, i - start));
    }
    return parts;
}

template <class Style>
typename PathText<Style>::String PathText<Style>::compose(const PathParts<Style>& parts) {
    String out = parts.rootName;
    // Without a root directory nothing goes between name and components, so the drive-relative C:a
    // does not turn into C:\a.
    if (parts.rootDirectory) out += Style::preferred;
    for (std::size_t i = 0; i < parts.components.size(); ++i) {
        if (i > 0) out += Style::preferred;
        out += parts.components[i];
    }
    return out;
}

// The element is appended as it stands, even when it is absolute; an empty base adds no separator.
template <class Style>
typename PathText<Style>::String PathText<Style>::join(View base, View element) {
    String out(base);
    if (!out.empty() && !Style::isSeparator(out.back())) out += Style::preferred;
    out += element;
    return out;
}

template <class Style>
typename PathText<Style>::String PathText<Style>::preferredSeparators(View path) {
    String out(path);
    for (Char& c : out)
        if (Style::isSeparator(c)) c = Style::preferred;
    return out;
}

template <class Style>
typename PathText<Style>::String PathText<Style>::lexicallyNormal(View path) {
    static const String dot(1, Char('.'));
    static const String dotDot(2, Char('.'));
    PathParts<Style> parts = split(path);
    const std::size_t volume = volumeComponents(parts);
    // The volume is copied before the loop, out of reach of "..": \\server\share\..\x becomes
    // \\server\share\x.
    std::vector<String> kept(parts.components.begin(),
                             parts.components.begin() + static_cast<long>(volume));
    for (std::size_t i = volume; i < parts.components.size(); ++i) {
        String& c = parts.components[i];
        if (c == dot) continue;
        // A ".." removes the name before it, but not another "..", so a/../../b becomes ../b.
        // Right under a root directory it is dropped: /../a becomes /a.
        if (c == dotDot && kept.size() > volume && kept.back() != dotDot) {
            kept.pop_back();
        } else if (!(c == dotDot && parts.rootDirectory)) {
            kept.push_back(std::move(c));
        }
    }
    parts.components = std::move(kept);
    String out = compose(parts);
    return out.empty() ? dot : out;
}

template <class Style>
typename PathText<Style>::String PathText<Style>::relative(View path, View base) {
    static const String dot(1, Char('.'));
    static const String dotDot(2, Char('.'));
    const PathParts<Style> p = split(path);
    const PathParts<Style> b = split(base);
    // Roots and components are compared exactly, letter case included; paths with different roots
    // have no relative form.
    if (p.rootName != b.rootName || p.rootDirectory != b.rootDirectory) return {};
    const auto [ownRest, baseRest] = std::ranges::mismatch(p.components, b.components);
    // Counts the steps up from what is left of the base: from /a/d/e to /a/b/c there are two,
    // giving ../../b/c. A ".." in that rest takes one back, and a total below zero gives an empty
    // result, because the name of the directory to go down into is unknown.
    long ups = 0;
    for (auto c = baseRest; c != b.components.end(); ++c) {
        if (*c == dotDot) --ups;
        else if (*c != dot) ++ups;
    }
    if (ups < 0) return {};
    PathParts<Style> out;
    out.components.assign(static_cast<std::size_t>(ups), dotDot);
    out.components.insert(out.components.end(), ownRest, p.components.end());
    return out.components.empty() ? dot : compose(out);
}

template <class Style>
typename PathText<Style>::String PathText<Style>::parent(View path) {
    PathParts<Style> parts = split(path);
    // A bare root and an empty path both give an empty result, which lets a caller climbing
    // upwards stop.
    if (parts.components.empty()) return {};
    parts.components.pop_back();
    return compose(parts);
}

template <class Style>
std::size_t PathText<Style>::volumeComponents([[maybe_unused]] const PathParts<Style>& parts) {
    if constexpr (std::is_same_v<Style, WindowsStyle>) {
        const std::vector<std::wstring>& c = parts.components;
        const std::wstring& name = parts.rootName;
        std::size_t wanted = name.size() > 2 ? 1 : 0;  // the share of \\server, a device's volume
        // The separator that split moved into rootDirectory is put back for the check.
        // \\?\UNC\server\share and \\?\GLOBALROOT\Device\name each need three components to name a
        // volume; a shorter path is capped at what it has.
        if (name.size() == 3 && isDevicePrefix(name + L'\\') && !c.empty() &&
            (equalsIgnoringCase(c[0], "unc") || equalsIgnoringCase(c[0], "globalroot")))
            wanted = 3;
        return std::min(wanted, c.size());
    }
    return 0;
}

template <class Style>
typename PathText<Style>::String PathText<Style>::walkStart(const PathParts<Style>& parts) {
    PathParts<Style> root = parts;
    root.components.resize(volumeComponents(parts));
    String text = compose(root);
    if (!root.components.empty()) text += Style::preferred;
    return text.empty() ? String(1, Char('.')) : text;
}

// The member definitions live only in this source, so other sources link against these two
// instantiations, which must come after the definitions.
template struct PathText<WindowsStyle>;
template struct PathText<PosixStyle>;

std::wstring longPathForm(std::wstring_view fullPath) {
    using Win = PathText<WindowsStyle>;
    const PathParts<WindowsStyle> parts = Win::split(fullPath);
    if (!parts.rootDirectory || isDevicePrefix(fullPath)) return std::wstring(fullPath);
    const std::wstring normal = Win::lexicallyNormal(fullPath);
    if (parts.rootName.size() == 2) return L"\\\\?\\" + normal;  // a drive
    // Dropping one of the two leading separators turns \\server\share\x into
    // \\?\UNC\server\share\x.
    if (!parts.rootName.empty()) return L"\\\\?\\UNC" + normal.substr(1);  // a share
    return std::wstring(fullPath);
}

// Takes an NT object path such as \Device\name\x and only puts the prefix in front; text without a
// leading backslash gives an empty result.
std::wstring globalRootForm(std::wstring_view ntPath) {
    if (ntPath.empty() || ntPath[0] != L'\\') return {};
    return L"\\\\?\\GLOBALROOT" + std::wstring(ntPath);
}

}  // namespace tolvarine
