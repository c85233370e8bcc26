#include "core/trace_lines.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/native.h"
#include "support/files.h"

namespace tolvarine {
namespace {

// The first cell of every row of the guide's table of trace lines, its backticks removed.
std::set<std::string> guideForms(const std::string& guide) {
    std::set<std::string> forms;
    const std::size_t section = guide.find("\n## The trace log\n");
    const std::size_t end = guide.find("\n## ", section + 1);
    std::size_t at = guide.find("\n| `", section);
    // npos is the largest size, so a search that finds no further row ends the loop even when no
    // heading follows and `end` is npos too.
    while (at < end) {
        // Skips the line feed, bar, blank and backtick that were matched.
        const std::size_t start = at + 4;
        forms.emplace(guide.substr(start, guide.find('`', start) - start));
        at = guide.find("\n| `", start);
    }
    return forms;
}

TEST(TraceLines, TheTableIsTheGuidesList) {
    const std::string guide = testing::readBytes(pathFromAscii(TOLVARINE_GUIDE));
    // Must hold before guideForms runs, which takes the heading as found.
    ASSERT_NE(guide.find("\n## The trace log\n"), std::string::npos) << TOLVARINE_GUIDE;
    const std::set<std::string> listed = guideForms(guide);
    const std::set<std::string> table(TraceForms.begin(), TraceForms.end());
    EXPECT_EQ(table.size(), TraceForms.size()) << "a form appears twice in the table";
    for (const std::string& form : table)
        EXPECT_TRUE(listed.contains(form)) << "the guide does not list: " << form;
    for (const std::string& form : listed)
        EXPECT_TRUE(table.contains(form)) << "the helper never writes: " << form;
}

TEST(TraceLines, PiecesTakeTheirNamesPlacesUnchanged) {
    EXPECT_EQ(traceText<TraceLine::RecoverNoJournal>(), "recover: no journal, Ok");
    EXPECT_EQ(traceText<TraceLine::RecoverPhase>("x<y>z"), "recover: phase=x<y>z");
    EXPECT_EQ(traceText<TraceLine::RestoreItem>("core.pak", flag(true), "Access is denied."),
              "core.pak prevExists=1 copyErr=Access is denied.");
    EXPECT_EQ(traceText<TraceLine::LockBusy>(std::string("apply")),
              "apply: installation lock still held by another helper after 30 s, Busy");
    EXPECT_EQ(traceText<TraceLine::PrepareBootChecks>(flag(false), "", "1", "0"),
              "prepareBoot awaiting_boot_ok: identOk=0 image= underOk=1 validCurrentOk=0");
}

// A piece from outside cannot start a line of its own: its control bytes are escaped, the fixed
// text and every other byte (the backslash, UTF-8, DEL's neighbours) left as they are.
TEST(TraceLines, ControlBytesOfAPieceAreEscaped) {
    const struct {
        std::string piece;
        std::string written;
    } cases[] = {
        {"C:\\Apps\\x.exe", "C:\\Apps\\x.exe"},
        {"/tmp/a\nconfirm: OK, sequence committed", "/tmp/a\\x0aconfirm: OK, sequence committed"},
        {"a\r\nb", "a\\x0d\\x0ab"},
        {std::string("nul\0tab\tesc\x1b", 12), "nul\\x00tab\\x09esc\\x1b"},
        {"\x1f \x7f \x80\xc3\xa9~", "\\x1f \\x7f \x80\xc3\xa9~"},
        {"\\x0a", "\\x0a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tracePiece(c.piece), c.written) << c.written;
        const std::string line = traceText<TraceLine::FileHeld>("7", c.piece);
        EXPECT_EQ(line, "file held by pid=7 image=" + c.written);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << c.written;
    }
}

// A '<' of the fixed text, or a name left open, would shift every piece after it.
TEST(TraceLines, EveryPieceNameIsClosedBeforeTheNext) {
    for (const std::string_view form : TraceForms) {
        for (std::size_t open = form.find('<'); open != std::string_view::npos;) {
            const std::size_t close = form.find('>', open);
            // For the last name this is npos, which lies above the position of any '>' found and
            // ends the loop.
            const std::size_t next = form.find('<', open + 1);
            EXPECT_TRUE(close != std::string_view::npos && close < next) << form;
            open = next;
        }
    }
}

}  // namespace
}  // namespace tolvarine
