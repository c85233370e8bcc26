// Both flavours of path text rules run on every host: the Windows rules are checked on Linux too.
#include "platform/path_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvarine {
namespace {

using Win = PathText<WindowsStyle>;
using Posix = PathText<PosixStyle>;

// A Windows path and what a rule makes of it.
struct WindowsPair {
    const wchar_t* path;
    const wchar_t* result;
};

TEST(WindowsPathText, IsAbsoluteExactlyForTheAbsoluteForms) {
    const struct {
        const wchar_t* path;
        bool absolute;
    } cases[] = {
        {L"C:\\app", true},        {L"C:/app", true},           {L"z:\\", true},
        {L"C:", false},            {L"C:app", false},           {L"1:\\app", false},
        {L"\\app", false},         {L"/app", false},            {L"app", false},
        {L"", false},              {L"\\\\server\\share", true}, {L"//server/share", true},
        {L"\\\\", false},          {L"\\\\\\server", false},    {L"\\\\?\\C:\\app", true},
        {L"\\\\.\\C:\\app", true}, {L"\\??\\C:\\app", true},     {L"\\??\\\\x", false},
        {L"\\?\\C:\\app", false},
    };
    // Streaming the path makes a failing row name itself, since the loop gives every row the same
    // source line.
    for (const auto& c : cases) EXPECT_EQ(Win::isAbsolute(c.path), c.absolute) << c.path;
}

// The first character alone decides here. //server/share passes for its slash, not for a server,
// and \app fails because a backslash is an ordinary character in this style.
TEST(PosixPathText, IsAbsoluteWhenItBeginsWithASlash) {
    EXPECT_TRUE(Posix::isAbsolute("/"));
    EXPECT_TRUE(Posix::isAbsolute("/app"));
    EXPECT_TRUE(Posix::isAbsolute("//server/share"));
    EXPECT_FALSE(Posix::isAbsolute(""));
    EXPECT_FALSE(Posix::isAbsolute("app/x"));
    EXPECT_FALSE(Posix::isAbsolute("C:\\app"));
    EXPECT_FALSE(Posix::isAbsolute("\\app"));
}

// An empty result stands for roots that do not match. The drive letter belongs to the root name,
// so c: against C: gives empty text, while APP against app is a differing component and gives
// ..\APP. Dots in the path are copied rather than resolved, so C:\app\.. from C:\app is "..".
TEST(WindowsPathText, RelativeComparesComponentsAsExactText) {
    const struct {
        const wchar_t* path;
        const wchar_t* base;
        const wchar_t* relative;
    } cases[] = {
        {L"C:\\app\\a\\b\\c", L"C:\\app", L"a\\b\\c"},
        {L"C:/app/a/b", L"C:\\app", L"a\\b"},
        {L"C:\\app", L"C:\\app", L"."},
        {L"C:\\app\\", L"C:\\app", L"."},
        {L"C:\\app", L"C:\\app\\", L"."},
        {L"C:\\other\\x", L"C:\\app", L"..\\other\\x"},
        {L"C:\\app2\\x", L"C:\\app", L"..\\app2\\x"},
        {L"C:\\app\\..", L"C:\\app", L".."},
        {L"C:\\app\\..\\app2", L"C:\\app", L"..\\app2"},
        {L"C:\\x", L"C:\\app\\staged", L"..\\..\\x"},
        {L"\\\\server\\share\\x", L"\\\\server\\share", L"x"},
        {L"D:\\other\\x", L"C:\\app", L""},
        {L"\\\\server\\share\\x", L"C:\\app", L""},
        {L"C:\\app\\x", L"\\\\server\\share", L""},
        {L"\\\\other\\share\\x", L"\\\\server\\share", L""},
        {L"c:\\app\\core.pak", L"C:\\app", L""},
        {L"C:\\APP\\core.pak", L"C:\\app", L"..\\APP\\core.pak"},
        {L"app\\x", L"C:\\app", L""},
        {L"C:\\app\\x", L"app", L""},
        {L"C:app\\x", L"C:\\app", L""},
        {L"a\\b", L"a", L"b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Win::relative(c.path, c.base), c.relative) << c.path << L" from " << c.base;
}

// In the last row neither text contains a slash, so each is a single component. They differ as a
// whole, which costs one ".." for the base.
TEST(PosixPathText, RelativeComparesComponentsAsExactText) {
    const struct {
        const char* path;
        const char* base;
        const char* relative;
    } cases[] = {
        {"/app/a/b/c", "/app", "a/b/c"},
        {"/app", "/app", "."},
        {"/app/", "/app", "."},
        {"/other/x", "/app", "../other/x"},
        {"/App/x", "/app", "../App/x"},
        {"/app/x", "app", ""},
        {"app/x", "/app", ""},
        {"C:\\app\\x", "C:\\app", "../C:\\app\\x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Posix::relative(c.path, c.base), c.relative) << c.path << " from " << c.base;
}

TEST(PathText, JoinAddsOneSeparatorOnlyWhereNoneEndsTheBase) {
    EXPECT_EQ(Win::join(L"C:\\app", L"core.pak"), L"C:\\app\\core.pak");
    EXPECT_EQ(Win::join(L"C:\\app\\", L"core.pak"), L"C:\\app\\core.pak");
    // Join looks at the base's last character and leaves the rest as written, so the forward
    // slashes survive.
    EXPECT_EQ(Win::join(L"C:/app/", L"core.pak"), L"C:/app/core.pak");
    EXPECT_EQ(Win::join(L"C:\\", L"x"), L"C:\\x");
    // The element is appended untouched too; mixed separators stay mixed until the path is
    // normalized.
    EXPECT_EQ(Win::join(L"C:\\app", L"staged/core.pak"), L"C:\\app\\staged/core.pak");
    // A separator after an empty base would turn the relative x into \x.
    EXPECT_EQ(Win::join(L"", L"x"), L"x");
    EXPECT_EQ(Posix::join("/app", "core.pak"), "/app/core.pak");
    EXPECT_EQ(Posix::join("/app/", "core.pak"), "/app/core.pak");
    EXPECT_EQ(Posix::join("/", "x"), "/x");
    EXPECT_EQ(Posix::join("/app\\", "x"), "/app\\/x");
}

// In the UNC row the volume takes three components, UNC, server and share, so both ".." find
// nothing to cancel and are dropped below the root directory. In a\b\..\..\..\c there is no root
// directory, so the surplus ".." stays. Empty text and a\.. both come out as ".".
TEST(PathText, LexicallyNormalDropsDotsAndCancelsDotDot) {
    const WindowsPair windows[] = {
        {L"C:\\app\\..\\app2\\x", L"C:\\app2\\x"},
        {L"C:/app/./staged//core.pak", L"C:\\app\\staged\\core.pak"},
        {L"C:\\app\\.", L"C:\\app"},
        {L"C:\\app\\", L"C:\\app"},
        {L"C:\\..\\..\\x", L"C:\\x"},
        {L"C:\\", L"C:\\"},
        {L"//server/share/../x", L"\\\\server\\share\\x"},
        {L"\\??\\C:\\..\\x", L"\\??\\C:\\x"},
        {L"\\\\?\\UNC\\server\\share\\..\\..\\x", L"\\\\?\\UNC\\server\\share\\x"},
        {L"a\\b\\..\\..\\..\\c", L"..\\c"},
        {L"a\\..", L"."},
        {L"", L"."},
    };
    for (const auto& c : windows) EXPECT_EQ(Win::lexicallyNormal(c.path), c.result) << c.path;
    // The last row is one component, because the backslash does not separate; its two dots are
    // part of a name and cancel nothing.
    const struct {
        const char* path;
        const char* normal;
    } posix[] = {
        {"/app/../app2/x", "/app2/x"}, {"/app/./staged//core.pak", "/app/staged/core.pak"},
        {"/../x", "/x"},               {"/", "/"},
        {"a/../../b", "../b"},         {"./", "."},
        {"a\\..\\b", "a\\..\\b"},
    };
    for (const auto& c : posix) EXPECT_EQ(Posix::lexicallyNormal(c.path), c.normal) << c.path;
}

// A root joined with a staged path keeps the plan's '/': what is shown takes the system's own.
TEST(PathText, PreferredSeparatorsChangeTheSeparatorsAlone) {
    const WindowsPair windows[] = {
        {L"C:\\root\\staging/7/media.pak", L"C:\\root\\staging\\7\\media.pak"},
        {L"//server/share/a/../b", L"\\\\server\\share\\a\\..\\b"},
        {L"C:\\root\\", L"C:\\root\\"},
        {L"", L""},
    };
    for (const auto& c : windows)
        EXPECT_EQ(Win::preferredSeparators(c.path), c.result) << c.path;
    EXPECT_EQ(Posix::preferredSeparators("/root/staging\\7/media.pak"),
              "/root/staging\\7/media.pak");
}

TEST(PathText, ParentIsEverythingBeforeTheLastComponent) {
    EXPECT_EQ(Win::parent(L"C:\\app\\staged\\core.pak"), L"C:\\app\\staged");
    // The result is composed anew from the parts, so the slashes come back as backslashes.
    EXPECT_EQ(Win::parent(L"C:/app/core.pak"), L"C:\\app");
    EXPECT_EQ(Win::parent(L"C:\\app"), L"C:\\");
    // A trailing separator adds no component, so the parent is the same as without it.
    EXPECT_EQ(Win::parent(L"C:\\app\\"), L"C:\\");
    // Parent does not consult the volume count: applied again, it would remove the share as well
    // and leave \\server\.
    EXPECT_EQ(Win::parent(L"\\\\server\\share\\x"), L"\\\\server\\share");
    EXPECT_EQ(Win::parent(L"C:\\"), L"");
    EXPECT_EQ(Win::parent(L"core.pak"), L"");
    EXPECT_EQ(Posix::parent("/app/staged/core.pak"), "/app/staged");
    EXPECT_EQ(Posix::parent("/app"), "/");
    EXPECT_EQ(Posix::parent("a/b/"), "a");
    EXPECT_EQ(Posix::parent("/"), "");
    EXPECT_EQ(Posix::parent("core.pak"), "");
}

// The drive of \\?\C:\app is a component, not part of the root name, which is why the volume count
// exists. Dots are kept as written, since split resolves nothing.
TEST(WindowsPathText, SplitSeparatesRootNameRootDirectoryAndComponents) {
    const struct {
        const wchar_t* path;
        const wchar_t* rootName;
        bool rootDirectory;
        std::vector<std::wstring> components;
    } cases[] = {
        {L"\\\\server\\share\\x", L"\\\\server", true, {L"share", L"x"}},
        {L"//server/share/x", L"\\\\server", true, {L"share", L"x"}},
        {L"C:\\app\\.\\..\\x", L"C:", true, {L"app", L".", L"..", L"x"}},
        {L"C:app", L"C:", false, {L"app"}},
        {L"\\app", L"", true, {L"app"}},
        {L"\\\\?\\C:\\app", L"\\\\?", true, {L"C:", L"app"}},
        {L"\\??\\C:\\app", L"\\??", true, {L"C:", L"app"}},
        {L"a\\\\b\\", L"", false, {L"a", L"b"}},
    };
    for (const auto& c : cases) {
        const PathParts<WindowsStyle> parts = Win::split(c.path);
        EXPECT_EQ(parts.rootName, c.rootName) << c.path;
        EXPECT_EQ(parts.rootDirectory, c.rootDirectory) << c.path;
        EXPECT_EQ(parts.components, c.components) << c.path;
        // Compose may change separators and drop doubled or trailing ones, but splitting its text
        // again must find the same components.
        EXPECT_EQ(Win::split(Win::compose(parts)).components, c.components) << c.path;
    }
}

// The walk of a weakly canonical form starts where the system can open something: a share, not
// its server; the drive of a device path, not the bare prefix.
TEST(WindowsPathText, TheWalkStartsAtTheVolume) {
    const struct {
        const wchar_t* path;
        std::size_t volume;
        const wchar_t* start;
    } cases[] = {
        {L"C:\\app\\x", 0, L"C:\\"},
        {L"//server/share/app/x", 1, L"\\\\server\\share\\"},
        {L"\\\\server\\share", 1, L"\\\\server\\share\\"},
        {L"\\\\server", 0, L"\\\\server"},
        {L"\\??\\C:\\app", 1, L"\\??\\C:\\"},
        {L"\\\\?\\C:\\app", 1, L"\\\\?\\C:\\"},
        {L"\\\\.\\C:\\app", 1, L"\\\\.\\C:\\"},
        {L"\\\\?\\UNC\\server\\share\\app", 3, L"\\\\?\\UNC\\server\\share\\"},
        {L"\\\\?\\unc\\server", 2, L"\\\\?\\unc\\server\\"},
        {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\app", 3,
         L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\"},
        {L"\\\\?\\Volume{0b1c}\\app", 1, L"\\\\?\\Volume{0b1c}\\"},
        {L"\\app", 0, L"\\"},
        {L"app\\x", 0, L"."},
    };
    for (const auto& c : cases) {
        const PathParts<WindowsStyle> parts = Win::split(c.path);
        EXPECT_EQ(Win::volumeComponents(parts), c.volume) << c.path;
        EXPECT_EQ(Win::walkStart(parts), c.start) << c.path;
    }
    // Two leading slashes name no server in this style, so server and share are ordinary
    // components.
    EXPECT_EQ(Posix::volumeComponents(Posix::split("//server/share")), 0u);
    EXPECT_EQ(Posix::walkStart(Posix::split("/app/x")), "/");
    // Without a root the composed text is empty, and the walk starts at the current directory.
    EXPECT_EQ(Posix::walkStart(Posix::split("app/x")), ".");
}

// Paths with a device prefix return before normalization, so \\?\C:\app\..\x keeps its "..", while
// the same dots in a plain drive path are resolved. The last three rows are not full paths and
// gain no prefix.
TEST(WindowsPathText, LongPathFormPrefixesDrivesAndShares) {
    const WindowsPair cases[] = {
        {L"C:\\app\\core.pak", L"\\\\?\\C:\\app\\core.pak"},
        {L"C:/app/staging/42/core.pak", L"\\\\?\\C:\\app\\staging\\42\\core.pak"},
        {L"C:\\app\\.\\staging\\..\\core.pak", L"\\\\?\\C:\\app\\core.pak"},
        {L"C:\\..\\..\\x", L"\\\\?\\C:\\x"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"\\\\server\\share\\app\\x", L"\\\\?\\UNC\\server\\share\\app\\x"},
        {L"//server/share/../x", L"\\\\?\\UNC\\server\\share\\x"},
        {L"\\\\?\\C:\\app\\..\\x", L"\\\\?\\C:\\app\\..\\x"},
        {L"\\\\?\\UNC\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
        {L"\\\\.\\C:\\x", L"\\\\.\\C:\\x"},
        {L"\\??\\C:\\x", L"\\??\\C:\\x"},
        {L"app\\x", L"app\\x"},
        {L"C:app", L"C:app"},
        {L"\\app", L"\\app"},
    };
    for (const auto& c : cases) EXPECT_EQ(longPathForm(c.path), c.result) << c.path;
}

TEST(WindowsPathText, GlobalRootFormNamesAVolumeWithoutALetter) {
    EXPECT_EQ(globalRootForm(L"\\Device\\HarddiskVolume3\\app"),
              L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\app");
    // Text without a leading backslash is refused, as it would run straight into the word
    // GLOBALROOT.
    EXPECT_EQ(globalRootForm(L"Device\\x"), L"");
    EXPECT_EQ(globalRootForm(L""), L"");
}

TEST(PosixPathText, SplitHasNoRootName) {
    const PathParts<PosixStyle> parts = Posix::split("//server/share\\x/");
    EXPECT_EQ(parts.rootName, "");
    EXPECT_TRUE(parts.rootDirectory);
    // The two leading slashes become one root directory, the trailing slash adds no component, and
    // share\x stays whole.
    EXPECT_EQ(parts.components, (std::vector<std::string>{"server", "share\\x"}));
    // What split does not record cannot come back: the second leading slash and the trailing one
    // are gone.
    EXPECT_EQ(Posix::compose(parts), "/server/share\\x");
}

}  // namespace
}  // namespace tolvarine
