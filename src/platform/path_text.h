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
    /// Every separator made the preferred one, nothing else changed: how a path is shown and
    /// recorded, whereas the system is handed the path as the helper built it.
    static String preferredSeparators(View path);
    /// Separators made preferred, "." components dropped, ".." cancelling the component before it.
    static String lexicallyNormal(View path);
    /// `path` relative to `base`, component by component as exact text: common leading components
    /// dropped, each remaining base component a "..", "." when equal. Empty when the root names
    /// differ or only one of the two has a root directory.
    static String relative(View path, View base);
    /// Everything before the last component; empty when there is no parent component.
    static String parent(View path);
    /// How many leading components name the volume together with the root name, so that they
    /// can only be opened as one: the share of \\server\share; the drive of \\?\C:, \\.\C: and
    /// \??\C:; UNC, server and share of \\?\UNC\server\share; GLOBALROOT, Device and the device
    /// of \\?\GLOBALROOT\Device\X; the one volume name of any other device form. 0 on POSIX, for a
    /// drive letter and for a path without a root name. A ".." never cancels them.
    static std::size_t volumeComponents(const PathParts<Style>& parts);
    /// Where a walk down the path starts: the root name, the root directory and the volume
    /// components, ending in a separator when there are volume components; "." when empty.
    static String walkStart(const PathParts<Style>& parts);
};

/// The least length from which a Windows path is handed to the system in its long form: the
/// directory calls refuse 248 characters and more (MAX_PATH less room for an 8.3 name), the
/// other calls MAX_PATH (260) and more, unless the user has switched long paths on.
inline constexpr std::size_t LongPathLength = 248;

/// A full Windows path in the form that passes no length limit: \\?\ before a drive path,
/// \\?\UNC\ in place of the two separators of a share, separators made '\' and "." and ".."
/// resolved first (the system takes the long form literally). A path already in a device or
/// long form, and one that is not full (relative, "C:x", "\x"), is returned unchanged.
std::wstring longPathForm(std::wstring_view fullPath);

/// The Win32 name of a volume's NT device path ("\Device\HarddiskVolume3\x" becomes
/// "\\?\GLOBALROOT\Device\HarddiskVolume3\x"); empty when the text is no NT path.
std::wstring globalRootForm(std::wstring_view ntPath);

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

/// A path as a person reads it and a record keeps it: UTF-8, with the host's own separator.
inline std::string displayedPath(const Path& path) {
    return nativeToUtf8(NativePathText::preferredSeparators(path));
}

}  // namespace tolvarine
