#pragma once
// Path algebra as plain text rules, written once for both flavours and compiled on every host, so
// that the Windows rules are tested on Linux too. Nothing here asks the file system.

#include <string>
#include <string_view>
#include <vector>

#include "platform/native.h"

namespace tolvarine {

/// Windows paths: '\' and '/' separate, '\' is written; drive letters, shares and device prefixes.
struct WindowsStyle {
    using Char = wchar_t;
    static constexpr Char preferred = L'\\';
    static bool isSeparator(Char c) { return c == L'\\' || c == L'/'; }
};

/// POSIX paths: '/' alone separates; no root names.
struct PosixStyle {
    using Char = char;
    static constexpr Char preferred = '/';
    static bool isSeparator(Char c) { return c == '/'; }
};

/// A path taken apart: its root name ("C:", "\\server"; empty on POSIX), whether a root directory
/// follows, and its non-empty components in order ("." and ".." kept as written).
template <class Style>
struct PathParts {
    using String = std::basic_string<typename Style::Char>;
    String rootName;
    bool rootDirectory = false;
    std::vector<String> components;
};

/// The text rules of one path flavour.
template <class Style>
struct PathText {
    using Char = typename Style::Char;
    using String = std::basic_string<Char>;
    using View = std::basic_string_view<Char>;

    /// True exactly for the absolute forms of the flavour (on Windows: drive with separator, two
    /// separators and a server name, or a device prefix).
    static bool isAbsolute(View path);
    /// Root name, root directory and components.
    static PathParts<Style> split(View path);
    /// The parts written back with the preferred separator.
    static String compose(const PathParts<Style>& parts);
    /// `element` appended after one separator; none is added when `base` already ends in one.
    static String join(View base, View element);
    /// Separators made preferred, "." components dropped, ".." cancelling the component before it.
    static String lexicallyNormal(View path);
    /// `path` relative to `base`, component by component as exact text: common leading components
    /// dropped, each remaining base component a "..", "." when equal. Empty when the root names
    /// differ or only one of the two has a root directory.
    static String relative(View path, View base);
    /// Everything before the last component; empty when there is no parent component.
    static String parent(View path);
};

extern template struct PathText<WindowsStyle>;
extern template struct PathText<PosixStyle>;

#ifdef _WIN32
using NativeStyle = WindowsStyle;
#else
using NativeStyle = PosixStyle;
#endif

/// The rules of the host's own paths.
using NativePathText = PathText<NativeStyle>;

/// Shorthands for the host's rules.
inline bool isAbsolutePath(const Path& path) { return NativePathText::isAbsolute(path); }
inline Path joinPath(const Path& base, const Path& element) {
    return NativePathText::join(base, element);
}
inline Path parentPath(const Path& path) { return NativePathText::parent(path); }

}  // namespace tolvarine
