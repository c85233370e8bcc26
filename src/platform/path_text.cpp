#include "platform/path_text.h"

#include <type_traits>

namespace tolvarine {
namespace {

template <class Char>
bool isAsciiLetter(Char c) {
    return (c >= Char('a') && c <= Char('z')) || (c >= Char('A') && c <= Char('Z'));
}

template <class Style, class View>
bool isSep(View text, std::size_t i) {
    return i < text.size() && Style::isSeparator(text[i]);
}

bool isDevicePrefix(std::wstring_view p) {
    using S = WindowsStyle;
    return p.size() >= 4 && isSep<S>(p, 0) && isSep<S>(p, 3) &&
           ((isSep<S>(p, 1) && (p[2] == L'?' || p[2] == L'.')) || (p[1] == L'?' && p[2] == L'?'));
}

// Length of the Windows root name and the index where the rest starts.
std::size_t windowsRootNameLength(std::wstring_view p) {
    using S = WindowsStyle;
    if (isDevicePrefix(p)) return 3;
    if (p.size() > 2 && isSep<S>(p, 0) && isSep<S>(p, 1) && !isSep<S>(p, 2)) {
        std::size_t end = 2;
        while (end < p.size() && !S::isSeparator(p[end])) ++end;
        return end;
    }
    if (p.size() >= 2 && isAsciiLetter(p[0]) && p[1] == L':') return 2;
    return 0;
}

template <class String>
bool equalsIgnoringCase(const String& text, std::string_view ascii) {
    if (text.size() != ascii.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = text[i];
        const auto lower = c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
        if (lower != static_cast<decltype(lower)>(ascii[i])) return false;
    }
    return true;
}

template <class String>
bool isDrive(const String& component) {
    return component.size() == 2 && isAsciiLetter(component[0]) && component[1] == ':';
}


template <class Style>
std::size_t rootNameLength(std::basic_string_view<typename Style::Char> p) {
    if constexpr (std::is_same_v<Style, WindowsStyle>) {
        return windowsRootNameLength(p);
    } else {
        (void)p;
        return 0;
    }
}

}  // namespace

template <class Style>
bool PathText<Style>::isAbsolute(View p) {
    if constexpr (std::is_same_v<Style, WindowsStyle>) {
        using S = WindowsStyle;
        if (p.size() >= 3 && isAsciiLetter(p[0]) && p[1] == L':' && isSep<S>(p, 2)) return true;
        if (p.size() >= 3 && isSep<S>(p, 0) && isSep<S>(p, 1) && !isSep<S>(p, 2)) return true;
        return p.size() >= 4 && isSep<S>(p, 0) && p[1] == L'?' && p[2] == L'?' && isSep<S>(p, 3) &&
               !isSep<S>(p, 4);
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
    if (parts.rootDirectory) out += Style::preferred;
    for (std::size_t i = 0; i < parts.components.size(); ++i) {
        if (i > 0) out += Style::preferred;
        out += parts.components[i];
    }
    return out;
}

template <class Style>
typename PathText<Style>::String PathText<Style>::join(View base, View element) {
    String out(base);
    if (!out.empty() && !Style::isSeparator(out.back())) out += Style::preferred;
    out += element;
    return out;
}

template <class Style>
typename PathText<Style>::String PathText<Style>::lexicallyNormal(View path) {
    static const String dot(1, Char('.'));
    static const String dotDot(2, Char('.'));
    PathParts<Style> parts = split(path);
    const std::size_t volume = volumeComponents(parts);
    std::vector<String> kept(parts.components.begin(),
                             parts.components.begin() + static_cast<long>(volume));
    for (std::size_t i = volume; i < parts.components.size(); ++i) {
        String& c = parts.components[i];
        if (c == dot) continue;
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
    if (p.rootName != b.rootName || p.rootDirectory != b.rootDirectory) return {};
    std::size_t common = 0;
    while (common < p.components.size() && common < b.components.size() &&
           p.components[common] == b.components[common])
        ++common;
    long ups = 0;
    for (std::size_t i = common; i < b.components.size(); ++i) {
        if (b.components[i] == dotDot) --ups;
        else if (b.components[i] != dot) ++ups;
    }
    if (ups < 0) return {};
    PathParts<Style> out;
    out.components.assign(static_cast<std::size_t>(ups), dotDot);
    out.components.insert(out.components.end(), p.components.begin() + static_cast<long>(common),
                          p.components.end());
    return out.components.empty() ? dot : compose(out);
}

template <class Style>
typename PathText<Style>::String PathText<Style>::parent(View path) {
    PathParts<Style> parts = split(path);
    if (parts.components.empty()) return {};
    parts.components.pop_back();
    String out = compose(parts);
    return out;
}

template <class Style>
std::size_t PathText<Style>::volumeComponents(const PathParts<Style>& parts) {
    if constexpr (std::is_same_v<Style, WindowsStyle>) {
        const std::size_t n = parts.components.size();
        const std::wstring& name = parts.rootName;
        std::size_t wanted = 0;
        if (name.size() == 3 && isDevicePrefix(name + L'\\')) {
            const bool threeDeep = n > 0 && (equalsIgnoringCase(parts.components[0], "unc") ||
                                             equalsIgnoringCase(parts.components[0], "globalroot"));
            wanted = threeDeep ? 3 : 1;
        } else if (name.size() > 2) {
            wanted = 1;  // \\server: its share
        }
        return wanted < n ? wanted : n;
    } else {
        (void)parts;
        return 0;
    }
}

template <class Style>
typename PathText<Style>::String PathText<Style>::walkStart(const PathParts<Style>& parts) {
    PathParts<Style> root = parts;
    root.components.resize(volumeComponents(parts));
    String text = compose(root);
    if (!root.components.empty()) text += Style::preferred;
    return text.empty() ? String(1, Char('.')) : text;
}

template struct PathText<WindowsStyle>;
template struct PathText<PosixStyle>;

std::wstring longPathForm(std::wstring_view fullPath) {
    using Win = PathText<WindowsStyle>;
    if (isDevicePrefix(fullPath)) return std::wstring(fullPath);
    const PathParts<WindowsStyle> parts = Win::split(fullPath);
    if (!parts.rootDirectory) return std::wstring(fullPath);
    const std::wstring normal = Win::lexicallyNormal(fullPath);
    if (isDrive(parts.rootName)) return L"\\\\?\\" + normal;
    if (parts.rootName.size() > 2) return L"\\\\?\\UNC" + normal.substr(1);
    return std::wstring(fullPath);
}

std::wstring globalRootForm(std::wstring_view ntPath) {
    if (ntPath.empty() || ntPath[0] != L'\\') return {};
    return L"\\\\?\\GLOBALROOT" + std::wstring(ntPath);
}

}  // namespace tolvarine
