/*
 * Checks the confinement functions against real directory trees and against systems that answer in
 * prescribed ways. Each table row holds path templates that Tree expands into native text, so the
 * same rows serve Windows and POSIX; rows that need symbolic links or Windows path forms are
 * skipped where those do not exist. ObservingSystem records the queries a check makes and can make
 * a resolution fail, while TaggedSystem gives one path a chosen reparse tag. The tests go from
 * validateRoot through resolution and placement to the walk for reparse points, and end with real
 * mount points.
 */
#include "safety/confinement.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path_text.h"
#include "platform/reparse_tag.h"
#include "platform/system.h"
#include "support/files.h"
#include "support/forwarding_system.h"
#include "support/long_paths.h"
#include "support/share_system.h"

namespace tolvarine {
namespace {

using testing::TempDir;

// Asks the path code itself which style it follows, so the skips always agree with the code under
// test: a drive path is absolute only in the Windows style.
bool windowsFlavour() { return NativePathText::isAbsolute(pathFromAscii("C:\\x")); }

// How a row's text is spelled once expanded.
enum class Spelling { Native, Forward };

// A tree in a fresh directory: app/core.pak, app/staged/core.pak, app2/x, outside/present.txt,
// and where the system allows links, app/j -> outside and link -> app.
class Tree {
public:
    // app2 shares its leading text with app, which catches a prefix comparison that forgets the
    // separator. The link app/j leads out of app, and link is a second way into it.
    Tree() {
        testing::writeBytes(dir_ / "app/core.pak", "core");
        testing::writeBytes(dir_ / "app/staged/core.pak", "staged");
        testing::writeBytes(dir_ / "app2/x", "x");
        testing::writeBytes(dir_ / "outside/present.txt", "p");
        // True only when both links were made; if the first is refused the second is not tried,
        // and every row that needs a link is skipped.
        links_ = testing::makeSymlink(dir_ / "outside", dir_ / "app/j", true) &&
                 testing::makeSymlink(dir_ / "app", dir_ / "link", true);
    }

    bool links() const { return links_; }

    // Expands a row's text: "{base}" is the tree, "{BASE}" the tree in upper case, "{base~}" the
    // tree with its drive letter in the other case, "{drive}" its root name ("C:"; empty on
    // POSIX). Every '/' becomes the preferred separator unless the row is spelled Forward, in
    // which case every separator of the result becomes '/'.
    Path expand(std::string_view text, Spelling spelling = Spelling::Native) const {
        // At each position the tokens are tried first and a single character is copied otherwise.
        // With a tree at C:\\t on Windows, "{base}/app/x" becomes C:\\t\\app\\x.
        Path out;
        while (!text.empty()) {
            if (consume(text, "{base}")) out += base();
            else if (consume(text, "{BASE}")) out += upper(base());
            else if (consume(text, "{base~}")) out += otherDriveCase(base());
            else if (consume(text, "{drive}")) out += NativePathText::split(base()).rootName;
            else {
                out += text.front() == '/' ? NativeStyle::preferred : NativeChar(text.front());
                text.remove_prefix(1);
            }
        }
        // Runs over the finished text because the expanded base brings native separators of its
        // own.
        if (spelling == Spelling::Forward)
            for (NativeChar& c : out)
                if (NativeStyle::isSeparator(c)) c = NativeChar('/');
        return out;
    }

private:
    const Path& base() const { return dir_.path(); }

    // Advances the text only on a match, so the next token is tried at the same place. substr
    // clamps to what is left, so a text shorter than the token simply does not match.
    static bool consume(std::string_view& text, std::string_view token) {
        if (text.substr(0, token.size()) != token) return false;
        text.remove_prefix(token.size());
        return true;
    }
    // Changes ASCII letters only; others in the directory's name stay as they are.
    static Path upper(Path text) {
        for (NativeChar& c : text)
            if (c >= NativeChar('a') && c <= NativeChar('z')) c = NativeChar(c - 'a' + 'A');
        return text;
    }
    // Flips the first character alone. A path that starts with a separator, as on POSIX, comes
    // back unchanged.
    static Path otherDriveCase(Path text) {
        if (!text.empty() && text[0] >= NativeChar('a') && text[0] <= NativeChar('z'))
            text[0] = NativeChar(text[0] - 'a' + 'A');
        else if (!text.empty() && text[0] >= NativeChar('A') && text[0] <= NativeChar('Z'))
            text[0] = NativeChar(text[0] - 'A' + 'a');
        return text;
    }

    TempDir dir_;
    bool links_ = false;
};

// Records every attribute query and may answer Failed for final paths ending in one name.
class ObservingSystem : public testing::ForwardingSystem {
public:
    // The path is recorded exactly as passed, since expectWalk compares both the texts and their
    // order.
    Attributes queryAttributes(const Path& path) override {
        queried.push_back(path);
        return ForwardingSystem::queryAttributes(path);
    }
    FinalPath finalPath(const Path& path) override {
        // Recorded before a failure can be injected, so that failed attempts are counted as well.
        resolved.push_back(path);
        // The match is on the end of the text: "app" fails a query for ".../app" but not one for
        // ".../app/new.txt". The size test comes first because the subtraction would otherwise
        // wrap for a shorter path. An empty name switches the failure off.
        if (!failFinalPathOf.empty() && path.size() >= failFinalPathOf.size() &&
            path.compare(path.size() - failFinalPathOf.size(), Path::npos, failFinalPathOf) == 0)
            return FinalPath{Presence::Failed, {}, failAsTooLong};
        return ForwardingSystem::finalPath(path);
    }

    std::vector<Path> queried;
    std::vector<Path> resolved;
    Path failFinalPathOf;
    // Passed on as the tooLong flag of the failed answer, which is what separates
    // Resolution::TooLong from Resolution::Failed.
    bool failAsTooLong = false;
};

// GoogleTest takes only letters, digits and underscores in a parameter name, so "{base}/app/"
// becomes "_base__app_". Rows must still differ after this, because names within a suite have to
// be unique.
std::string rowName(std::string_view text) {
    std::string name;
    // The cast is needed because std::isalnum is undefined for negative values, which a plain char
    // may hold.
    for (const char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// ---- validateRoot -------------------------------------------------------------------------

struct RootRow {
    const char* name;
    const char* root;
    bool expected;
    // Set for rows whose path passes through a link of the Tree; the test is skipped when the
    // links could not be made.
    bool needsLinks = false;
    Spelling spelling = Spelling::Native;
};

// The Windows rows have a fixture of their own further down, so that they can be skipped as a
// group.
class ValidateRoot : public ::testing::TestWithParam<RootRow> {};

TEST_P(ValidateRoot, AnswersTheTable) {
    const RootRow& row = GetParam();
    const Tree tree;
    if (row.needsLinks && !tree.links()) GTEST_SKIP() << "the system refuses symbolic links";
    EXPECT_EQ(validateRoot(Installation(tree.expand(row.root, row.spelling), realSystem())),
              row.expected);
}

// "." exists and is a directory, so its refusal rests on the path being relative. The two link
// rows lead to real directories and are refused because the root itself is a reparse point, while
// a trailing separator makes no difference.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidateRoot,
    ::testing::Values(RootRow{"plain_directory", "{base}/app", true},
                      RootRow{"forward_separators", "{base}/app", true, false, Spelling::Forward},
                      RootRow{"trailing_separator", "{base}/app/", true},
                      RootRow{"drive_root", "{drive}/", true},
                      RootRow{"relative", "app", false},
                      RootRow{"relative_existing_directory", ".", false},
                      RootRow{"file", "{base}/app/core.pak", false},
                      RootRow{"missing", "{base}/missing", false},
                      RootRow{"link_to_directory", "{base}/link", false, true},
                      RootRow{"link_inside_tree", "{base}/app/j", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

class ValidateRootWindows : public ::testing::TestWithParam<RootRow> {};

// "{drive}app" expands to a form like C:app, which is relative to the drive's current directory
// and so not absolute.
TEST_P(ValidateRootWindows, AnswersTheTable) {
    if (!windowsFlavour()) GTEST_SKIP() << "Windows path forms";
    const RootRow& row = GetParam();
    const Tree tree;
    EXPECT_EQ(validateRoot(Installation(tree.expand(row.root, row.spelling), realSystem())),
              row.expected);
}

// The existing directory behind each prefix shows that the text alone turns the root away.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidateRootWindows,
    ::testing::Values(RootRow{"unc_share", "\\\\server\\share\\app", false},
                      RootRow{"long_path_prefix", "\\\\?\\{base}/app", false},
                      RootRow{"device_prefix", "\\\\.\\{base}/app", false},
                      RootRow{"drive_relative", "{drive}app", false},
                      RootRow{"leading_single_separator", "/app", false},
                      RootRow{"other_drive_letter_case", "{base~}/app", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- weaklyCanonical and isUnderRoot --------------------------------------------------------

struct CanonicalRow {
    const char* path;
    const char* expected;  // relative to the tree's final path
    bool needsLinks = false;
};

class WeaklyCanonical : public ::testing::TestWithParam<CanonicalRow> {};

TEST_P(WeaklyCanonical, ResolvesTheExistingPrefix) {
    const CanonicalRow& row = GetParam();
    const Tree tree;
    if (row.needsLinks && !tree.links()) GTEST_SKIP() << "the system refuses symbolic links";
    // The temporary directory may itself lie behind a link or be spelled in another case, so the
    // expectation is built on its final path and not on the text used to create it.
    const FinalPath base = realSystem().finalPath(tree.expand("{base}"));
    ASSERT_EQ(base.presence, Presence::Present);
    Path out;
    ASSERT_TRUE(weaklyCanonical(realSystem(), tree.expand(row.path), out));
    Path expected = base.path;
    for (const char c : std::string_view(row.expected))
        expected += c == '/' ? NativeStyle::preferred : NativeChar(c);
    EXPECT_EQ(out, expected);
}

// For "{base}/app/j/x" the query for the whole path finds nothing, so the walk goes down step by
// step. At app/j it continues from the link's target, outside, joins x there, finds that missing
// and stops with /outside/x. In "nodir/.." the missing directory is removed as text before the
// walk starts.
INSTANTIATE_TEST_SUITE_P(
    Table, WeaklyCanonical,
    ::testing::Values(CanonicalRow{"{base}/app/core.pak", "/app/core.pak"},
                      CanonicalRow{"{base}/app/", "/app"},
                      CanonicalRow{"{base}/app/./staged/../core.pak", "/app/core.pak"},
                      CanonicalRow{"{base}/app/nodir/../new.txt", "/app/new.txt"},
                      CanonicalRow{"{base}/app/nodir/..", "/app"},
                      CanonicalRow{"{base}/app/nodir/x/./y", "/app/nodir/x/y"},
                      CanonicalRow{"{base}/app/j/present.txt", "/outside/present.txt", true},
                      CanonicalRow{"{base}/app/j/x", "/outside/x", true},
                      CanonicalRow{"{base}/link/staged/new", "/app/staged/new", true}),
    [](const auto& info) { return rowName(info.param.path); });

// A relative path resolves against the working directory, whether or not it exists.
TEST(WeaklyCanonicalRelative, ResolvesAgainstTheWorkingDirectory) {
    const FinalPath cwd = realSystem().finalPath(pathFromAscii("."));
    ASSERT_EQ(cwd.presence, Presence::Present);
    Path out;
    ASSERT_TRUE(weaklyCanonical(realSystem(), pathFromAscii("."), out));
    EXPECT_EQ(out, cwd.path);
    const Path missing = testing::native("tolvarine-no-such-entry");
    // Nothing of this path exists beyond the working directory, so the walk has to resolve "."
    // first and then append both missing names unchanged.
    ASSERT_TRUE(weaklyCanonical(
        realSystem(), joinPath(joinPath(pathFromAscii("."), missing), pathFromAscii("x")), out));
    EXPECT_EQ(out, joinPath(joinPath(cwd.path, missing), pathFromAscii("x")));
}

struct UnderRow {
    const char* name;
    const char* root;
    const char* candidate;
    bool expected;
    bool needsLinks = false;
};

// Shared by both placement suites. It returns void because GTEST_SKIP returns from the enclosing
// function; that ends only the helper, which is enough as the callers do nothing after it.
void expectUnderRoot(const UnderRow& row) {
    const Tree tree;
    if (row.needsLinks && !tree.links()) GTEST_SKIP() << "the system refuses symbolic links";
    EXPECT_EQ(
        isUnderRoot(Installation(tree.expand(row.root), realSystem()), tree.expand(row.candidate)),
        row.expected);
}

class IsUnderRoot : public ::testing::TestWithParam<UnderRow> {};

TEST_P(IsUnderRoot, AnswersTheTable) { expectUnderRoot(GetParam()); }

// The root's form gets a closing separator before the comparison, which explains several rows:
// ".../app2/x" does not start with ".../app/", and neither does ".../app" itself, so the root is
// not under itself. A drive root already ends in a separator. A missing root still works, since
// both sides then keep the same missing names as text.
INSTANTIATE_TEST_SUITE_P(
    Table, IsUnderRoot,
    ::testing::Values(
        UnderRow{"existing_file", "{base}/app", "{base}/app/core.pak", true},
        UnderRow{"missing_file", "{base}/app", "{base}/app/new.txt", true},
        UnderRow{"missing_directory_on_the_way", "{base}/app", "{base}/app/nodir/x/y", true},
        UnderRow{"dot_components", "{base}/app", "{base}/app/./staged/../core.pak", true},
        UnderRow{"root_itself", "{base}/app", "{base}/app", false},
        UnderRow{"root_with_trailing_separator_as_candidate", "{base}/app", "{base}/app/", false},
        UnderRow{"root_with_trailing_separator", "{base}/app/", "{base}/app/core.pak", true},
        UnderRow{"sibling_with_common_prefix", "{base}/app", "{base}/app2/x", false},
        UnderRow{"dot_dot_escaping", "{base}/app", "{base}/app/../app2/x", false},
        UnderRow{"missing_dot_dot_escaping", "{base}/app", "{base}/app/nodir/../../app2/y", false},
        UnderRow{"missing_root", "{base}/none", "{base}/none/x", true},
        UnderRow{"drive_root", "{drive}/", "{base}/x", true},
        UnderRow{"link_escaping", "{base}/app", "{base}/app/j/present.txt", false, true},
        UnderRow{"link_escaping_to_missing", "{base}/app", "{base}/app/j/x", false, true},
        UnderRow{"root_through_link", "{base}/link", "{base}/app/core.pak", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

class IsUnderRootWindows : public ::testing::TestWithParam<UnderRow> {};

// Case is corrected only for parts that exist: APP comes back as app, whereas the missing NONE and
// none stay as written and so differ.
TEST_P(IsUnderRootWindows, AnswersTheTable) {
    if (!windowsFlavour()) GTEST_SKIP() << "Windows path forms";
    expectUnderRoot(GetParam());
}

// Existing parts come back in their stored case; missing parts compare exactly.
INSTANTIATE_TEST_SUITE_P(
    Table, IsUnderRootWindows,
    ::testing::Values(
        UnderRow{"upper_case_existing", "{base}/app", "{BASE}/APP/CORE.PAK", true},
        UnderRow{"upper_case_missing_tail", "{base}/app", "{BASE}/APP/NEW.TXT", true},
        UnderRow{"case_differs_in_missing_root", "{base}/NONE", "{base}/none/x", false},
        UnderRow{"other_drive_letter_case", "{base~}/app", "{base}/app/core.pak", true},
        UnderRow{"long_path_prefix", "{base}/app", "\\\\?\\{base}/app/core.pak", true},
        UnderRow{"unc_share_elsewhere", "{base}/app", "\\\\server\\share\\app\\x", false},
        UnderRow{"nt_prefix_root_missing_candidate", "\\??\\{base}/app", "\\??\\{base}/app/new.txt",
                 true},
        UnderRow{"nt_prefix_root_existing_candidate", "\\??\\{base}/app",
                 "{base}/app/core.pak", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A share cannot be opened without its share name: the walk over a missing path starts at
// \\server\share\, never at \\server\ alone (through the seam: no share here).
TEST(WeaklyCanonicalShareThroughTheSeam, TheWalkStartsAtTheShare) {
    if (!windowsFlavour()) GTEST_SKIP() << "Windows path forms";
    const Tree tree;
    testing::ShareSystem share(tree.expand("{base}"));
    const Path prefix = testing::ShareSystem::share();
    const struct {
        const char* path;
        // What must follow the share's own prefix in the resolved path.
        const char* canonical;
    } cases[] = {
        {"//server/share/app/new.txt", "\\app\\new.txt"},
        {"\\\\server\\share\\app\\nodir\\x", "\\app\\nodir\\x"},
        {"//server/share/app/core.pak", "\\app\\core.pak"},
        {"//server/share/missing/../app/new.txt", "\\app\\new.txt"},
    };
    for (const auto& c : cases) {
        Path out;
        ASSERT_TRUE(weaklyCanonical(share, testing::native(c.path), out)) << c.path;
        EXPECT_EQ(out, prefix + testing::native(c.canonical)) << c.path;
    }
    EXPECT_TRUE(isUnderRoot(Installation(testing::native("//server/share/app"), share),
                            testing::native("//server/share/app/new.txt")));
    // app2/x exists in the tree, so it is refused for its place and not for being absent.
    EXPECT_FALSE(isUnderRoot(Installation(testing::native("//server/share/app"), share),
                             testing::native("//server/share/app2/x")));
    // Read last, so it covers all the resolutions above, those made for the roots included.
    EXPECT_FALSE(share.serverAsked);
}

// A query that fails turns the answer to false on either side, also in the middle of the walk
// over a missing path. Only a path the system says is too long for it is undecided; any other
// failure counts as outside.
TEST(IsUnderRootFailure, FailedResolutionAnswersFalse) {
    const Tree tree;
    const Path root = tree.expand("{base}/app");
    struct Case {
        // The ending at which ObservingSystem fails. "core.pak" hits the query for the whole
        // candidate. "nodir" lets the query for app/nodir/x through, which finds nothing, and
        // fails in the middle of the walk. "app" already fails the root, before the candidate is
        // looked at.
        const char* failing;
        const char* candidate;
        bool tooLong;
        Placement expected;
    };
    for (const Case c : {Case{"core.pak", "{base}/app/core.pak", false, Placement::Outside},
                         Case{"nodir", "{base}/app/nodir/x", false, Placement::Outside},
                         Case{"app", "{base}/app/new.txt", false, Placement::Outside},
                         Case{"core.pak", "{base}/app/core.pak", true, Placement::Unresolvable},
                         Case{"nodir", "{base}/app/nodir/x", true, Placement::Unresolvable},
                         Case{"app", "{base}/app/new.txt", true, Placement::Unresolvable}}) {
        ObservingSystem observing;
        observing.failFinalPathOf = testing::native(c.failing);
        observing.failAsTooLong = c.tooLong;
        // A new installation for each case, because a root form resolved once is kept and would
        // hide a failure injected later.
        const Installation installation(root, observing);
        EXPECT_EQ(rootPlacement(installation, tree.expand(c.candidate)), c.expected)
            << c.failing << " " << c.tooLong;
        // Unresolvable and Outside both come out as false here; only rootPlacement and
        // resolveWeakly tell them apart.
        EXPECT_FALSE(isUnderRoot(installation, tree.expand(c.candidate))) << c.failing;
        Path out;
        EXPECT_FALSE(weaklyCanonical(observing, tree.expand(c.candidate), out)) << c.failing;
        EXPECT_EQ(resolveWeakly(observing, tree.expand(c.candidate), out),
                  c.tooLong ? Resolution::TooLong : Resolution::Failed)
            << c.failing;
    }
}

// Linux refuses a resolved path of PATH_MAX; Wine's final-path query stops at about 263
// characters, where real Windows goes on (its answer there: inside).
TEST(RootPlacement, APathTooLongForTheSystemIsUnresolvableNotOutside) {
    const TempDir dir;
    const testing::LongTree tree = testing::makeLongTree(dir.path());
    ASSERT_FALSE(tree.root.empty());
    const Installation installation(tree.root, realSystem());
    const Path shortName = joinPath(tree.root, pathFromAscii("staging"));
    ASSERT_TRUE(realSystem().createDirectory(shortName));
    // Shows that the long root itself can still be resolved, so the answer for the deep path below
    // comes from the candidate's length.
    EXPECT_EQ(rootPlacement(installation, shortName), Placement::Inside);
    const bool limited = !windowsFlavour() || testing::runningUnderWine();
    EXPECT_EQ(rootPlacement(installation, tree.deep),
              limited ? Placement::Unresolvable : Placement::Inside);
    // The same limit on the other side: now the root is the path that is too long. Where the
    // system has no such limit, the short directory is plainly not below the deep one.
    EXPECT_EQ(rootPlacement(Installation(tree.deep, realSystem()), shortName),
              limited ? Placement::Unresolvable : Placement::Outside);
}

// One command resolves its root once; a resolution that failed is tried again by the next check.
TEST(IsUnderRoot, ResolvesTheRootOncePerInstallation) {
    const Tree tree;
    const Path root = tree.expand("{base}/app");
    ObservingSystem observing;
    const Installation installation(root, observing);
    // The whole root text is the ending to fail, so the candidates below it are not affected.
    observing.failFinalPathOf = root;
    EXPECT_FALSE(isUnderRoot(installation, tree.expand("{base}/app/core.pak")));
    observing.failFinalPathOf.clear();
    EXPECT_TRUE(isUnderRoot(installation, tree.expand("{base}/app/core.pak")));
    EXPECT_TRUE(isUnderRoot(installation, tree.expand("{base}/app/staged/core.pak")));
    EXPECT_FALSE(isUnderRoot(installation, tree.expand("{base}/outside/present.txt")));
    // One failed attempt and one that succeeded and was kept; the two later checks add none. The
    // candidates all exist and resolve in one query, whereas a missing one would be walked and
    // could ask for the root's text again.
    EXPECT_EQ(std::count(observing.resolved.begin(), observing.resolved.end(), root), 2);
}

// ---- hasNoReparsePoints -------------------------------------------------------------------

struct WalkRow {
    const char* name;
    const char* root;
    const char* candidate;
    // The exact attribute queries expected, in order. An empty list means that the answer is given
    // before the file system is asked.
    std::vector<const char*> queries;
    bool expected;
    bool needsLinks = false;
};

// Comparing the whole list also shows that the root itself is not queried and that the walk ends
// at the first missing or linked component.
void expectWalk(const WalkRow& row) {
    const Tree tree;
    if (row.needsLinks && !tree.links()) GTEST_SKIP() << "the system refuses symbolic links";
    ObservingSystem observing;
    bool answer = false;
    {
        answer = hasNoReparsePoints(Installation(tree.expand(row.root), observing),
                                    tree.expand(row.candidate));
    }
    EXPECT_EQ(answer, row.expected);
    std::vector<Path> expected;
    for (const char* query : row.queries) expected.push_back(tree.expand(query));
    EXPECT_EQ(observing.queried, expected);
}

class HasNoReparsePoints : public ::testing::TestWithParam<WalkRow> {};

TEST_P(HasNoReparsePoints, QueriesEveryStep) { expectWalk(GetParam()); }

// The root against itself gives the relative path ".", hence a single query and a true answer. For
// app2/x the relative path is "../app2/x"; the walk climbs out of the root and still answers true,
// which is why a caller must pair it with isUnderRoot.
INSTANTIATE_TEST_SUITE_P(
    Table, HasNoReparsePoints,
    ::testing::Values(
        WalkRow{"file", "{base}/app", "{base}/app/core.pak", {"{base}/app/core.pak"}, true},
        WalkRow{"nested_file",
                "{base}/app",
                "{base}/app/staged/core.pak",
                {"{base}/app/staged", "{base}/app/staged/core.pak"},
                true},
        WalkRow{"missing_file",
                "{base}/app",
                "{base}/app/staged/missing.pak",
                {"{base}/app/staged", "{base}/app/staged/missing.pak"},
                false},
        WalkRow{"missing_middle_component",
                "{base}/app",
                "{base}/app/nodir/x",
                {"{base}/app/nodir"},
                false},
        WalkRow{"root_itself", "{base}/app", "{base}/app", {"{base}/app/."}, true},
        WalkRow{"root_with_trailing_separator",
                "{base}/app/",
                "{base}/app/core.pak",
                {"{base}/app/core.pak"},
                true},
        WalkRow{"relative_candidate", "{base}/app", "app/core.pak", {}, false},
        WalkRow{"walk_does_not_confine",
                "{base}/app",
                "{base}/app2/x",
                {"{base}/app/..", "{base}/app/../app2", "{base}/app/../app2/x"},
                true},
        WalkRow{"link_on_the_way", "{base}/app", "{base}/app/j/present.txt", {"{base}/app/j"},
                false, true},
        WalkRow{"link_as_last_component", "{base}", "{base}/link", {"{base}/link"}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

class HasNoReparsePointsWindows : public ::testing::TestWithParam<WalkRow> {};

// There is no relative path between differing root names, so the check returns false without a
// query.
TEST_P(HasNoReparsePointsWindows, QueriesEveryStep) {
    if (!windowsFlavour()) GTEST_SKIP() << "Windows path forms";
    expectWalk(GetParam());
}

// Root names compare as text: another drive, or the same drive spelled in the other case.
INSTANTIATE_TEST_SUITE_P(
    Table, HasNoReparsePointsWindows,
    ::testing::Values(
        WalkRow{"other_drive_letter_case", "{base~}/app", "{base}/app/core.pak", {}, false},
        WalkRow{"share_against_drive", "{base}/app", "\\\\server\\share\\x", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- reparse points seen by the attribute query -------------------------------------------

// Answers the attribute query of one path as Windows does for a reparse point with `tag`.
class TaggedSystem : public testing::ForwardingSystem {
public:
    TaggedSystem(Path path, std::uint32_t tag) : path_(std::move(path)), tag_(tag) {}
    Attributes queryAttributes(const Path& path) override {
        // Compared as text, so the path given must be spelled just as the check builds it: the
        // root as passed, then each component joined on.
        if (path != path_) return ForwardingSystem::queryAttributes(path);
        // The tag goes through attributesFromWord, so the rule that decides which tags count is
        // the one under test. The directory bit is set as well, so validateRoot can refuse only
        // because of the tag.
        return attributesFromWord(reparse::DirectoryBit | reparse::ReparsePointBit, tag_);
    }

private:
    Path path_;
    std::uint32_t tag_;
};

// Wine shows no cloud placeholder, deduplicated file or App Execution Alias: each tag's exact
// value reaches the checks through the seam. A synced OneDrive folder must stay installable.
TEST(ReparseTagsThroughTheSeam, OnlyLinksAreRefusedByTheChecks) {
    const Tree tree;
    const struct {
        const char* name;
        std::uint32_t tag;
        bool refused;
    } cases[] = {
        {"symbolic link", 0xA000000C, true},   {"junction", 0xA0000003, true},
        {"App Execution Alias", 0x8000001B, true}, {"cloud placeholder", 0x9000001A, false},
        {"cloud placeholder 1", 0x9000101A, false}, {"deduplicated", 0x80000013, false},
    };
    for (const auto& c : cases) {
        TaggedSystem tagged(tree.expand("{base}/app/staged"), c.tag);
        // The tagged directory is tried in two places: here as the root itself, and below as a
        // step on the way to a file. For a tag that is let through, the walk continues to the real
        // core.pak and finds it.
        EXPECT_EQ(validateRoot(Installation(tree.expand("{base}/app/staged"), tagged)), !c.refused)
            << c.name;
        EXPECT_EQ(hasNoReparsePoints(Installation(tree.expand("{base}/app"), tagged),
                                     tree.expand("{base}/app/staged/core.pak")),
                  !c.refused)
            << c.name;
    }
}

// On POSIX the attribute query reports a mounted file system as a reparse point, so /proc is
// refused as a root although it is an existing directory.
TEST(MountPoint, CountsAsReparsePointOnPosix) {
    if (windowsFlavour()) GTEST_SKIP() << "POSIX mount points";
    const Attributes proc = realSystem().queryAttributes(pathFromAscii("/proc"));
    if (proc.presence != Presence::Present) GTEST_SKIP() << "no /proc";
    EXPECT_TRUE(proc.directory);
    EXPECT_TRUE(proc.reparsePoint);
    EXPECT_FALSE(validateRoot(Installation(pathFromAscii("/proc"), realSystem())));
}

// Where the tests may mount (as the super-user), a tmpfs inside the installation stands for a
// volume mounted into it.
TEST(MountPoint, ATmpfsInsideTheTreeCountsAsReparsePoint) {
    if (windowsFlavour()) GTEST_SKIP() << "POSIX mount points";
    const TempDir dir;
    const Path mount = dir / "app/data";
    // The mount point has to exist before mount can use it.
    testing::makeDirectories(mount);
    testing::writeBytes(dir / "app/plain/core.pak", "x");
    // A non-zero result, as for a user without the right to mount, skips the test before anything
    // is left to undo.
    if (testing::runProgram(pathFromAscii("/usr/bin/mount"),
                            {testing::native("-t"), testing::native("tmpfs"),
                             testing::native("tolvarine-test"), mount}) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // Written after mounting so that the file lies on the tmpfs; one written earlier would be
    // hidden beneath it.
    testing::writeBytes(dir / "app/data/core.pak", "x");
    EXPECT_TRUE(realSystem().queryAttributes(mount).reparsePoint);
    EXPECT_FALSE(validateRoot(Installation(mount, realSystem())));
    EXPECT_FALSE(
        hasNoReparsePoints(Installation(dir / "app", realSystem()), dir / "app/data/core.pak"));
    // The sibling directory on the root's own file system passes, so the refusal above is due to
    // the mount alone.
    EXPECT_TRUE(
        hasNoReparsePoints(Installation(dir / "app", realSystem()), dir / "app/plain/core.pak"));
    // The checks before this use EXPECT and not ASSERT, so a failing one still reaches the
    // unmount, which has to happen while the temporary directory is in scope.
    EXPECT_EQ(testing::runProgram(pathFromAscii("/usr/bin/umount"), {mount}), 0);
}

}  // namespace
}  // namespace tolvarine
