#include "record/record_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "support/example_records.h"
#include "support/files.h"
#include "support/forwarding_system.h"

namespace tolvarine {
namespace {

using testing::TempDir;

const std::string& kPlanText = testing::ExamplePlanText;
const std::string& kBootLines = testing::ExampleBootLines;

// Must match the example plan byte for byte, because swap looks for the whole text. The final LF
// belongs to the constant, so removing the item leaves no empty line, which would be refused for a
// different reason.
const std::string kCoreLine =
    "item=core.pak|staging/42/core.pak|"
    "9f2c4e6a8b0d1f3e5a7c9b1d3f5e7a9c0b2d4f6e8a1c3e5b7d9f0a2c4e6b8d01|183500800\n";
const std::string kThingsLine =
    "item=things.pak|staging/42/things.pak|"
    "1a3c5e7f9b2d4f6a8c0e1b3d5f7a9c2e4b6d8f0a1c3e5f7b9d2a4c6e8f0b1d3e|52428800\n";
// The fifth item, whose size 512 is what the cases replacing "|512\n" edit. Removing the line
// gives four items, and appending it again gives six.
const std::string kSigLine =
    "item=release.manifest.sig|staging/42/release.manifest.sig|"
    "5b8e1f4a7d0c3e6b9f2a5d8c1e4b7f0a3d6c9e2b5f8a1d4c7e0b3f6a9d2c5e8b|512\n";
// The digest inside kCoreLine. Cases replace it together with its two bars, so that the field
// becomes empty while the count of bars stays at three.
const std::string kCoreDigest = "9f2c4e6a8b0d1f3e5a7c9b1d3f5e7a9c0b2d4f6e8a1c3e5b7d9f0a2c4e6b8d01";
// The example's 32-digit transactionId. Dropping its first digit gives 31 and adding one gives 33,
// the lengths just outside the rule.
const std::string kId = "4f9a0c2e7b1d4e8fa3c65b7d9e0f1a2b";

// Turns the plan into a journal by adding the phase line last. It ends in LF, so a case can append
// further lines; an empty word gives "phase=" with no value.
std::string journal(std::string_view phaseWord) {
    return kPlanText + "phase=" + std::string(phaseWord) + "\n";
}

// A journal in the one phase whose boot lines are read and required.
std::string armedJournal() { return kPlanText + kBootLines + "phase=boot_attempt_active\n"; }

// `text` with its first `from` replaced; the case is broken if `from` is not there.
std::string swap(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) return "swap target missing: " + std::string(from);
    return text.replace(at, from.size(), to);
}

std::string withCrLf(std::string_view text) {
    std::string out;
    // Puts a CR before each LF and copies other characters as they are, so "a\n" becomes "a\r\n".
    for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

std::string asUtf16Le(std::string_view text) {
    std::string out;
    // The braces append two characters, low byte first. A string literal in their place would end
    // at the zero byte and lose it. The reader refuses the result at the zero bytes in its first
    // line.
    for (const char c : text) out.append({c, '\0'});
    return out;
}

// A state line long enough that its CR LF straddles the first 65536-byte read.
std::string straddlingStateLine(std::size_t before) {
    // The line without its CR LF fills the read up to its last byte. With 400 bytes before it,
    // length is 65135, so the CR is byte 65535 counted from 0 and the LF is byte 65536, the first
    // of the second read. `before` must leave room for "state=", or the subtractions wrap around.
    const std::size_t length = 65536 - before - 1;
    return "state=" + std::string(length - 6, 'x') + "\r\n";
}

// One row of the tables: a record, the mode it is read in and the expected answer. The text is a
// std::string so that it can hold zero bytes.
struct RecordCase {
    const char* name;
    std::string text;
    ParseMode mode;
    bool accepted;
    // Looks at the plan after an accepted parse; it is not called for a refused record, whose plan
    // is partial. Rows without it leave the function empty, which tests as false.
    std::function<void(const Plan&)> check = nullptr;
};

constexpr ParseMode P = ParseMode::PlanFile;
constexpr ParseMode J = ParseMode::Journal;

// How bytes are cut into lines. One CR is dropped per line, so "=41\r\r\n" leaves "41\r", which is
// no number. One final LF is dropped too, so a second one leaves an empty last line and refuses
// the record. A byte-order mark becomes part of the first key, which then matches none.
std::vector<RecordCase> lineCases() {
    const std::string crlfJournal = withCrLf(journal("prepared"));
    // The journal up to its phase line. The long state line goes after it, so the phase can be
    // found only if lines beyond the first read are cut correctly.
    const std::string head = crlfJournal.substr(0, crlfJournal.find("phase="));
    return {
        {"plan with LF", kPlanText, P, true},
        {"plan with CR LF", withCrLf(kPlanText), P, true,
         [](const Plan& p) { EXPECT_EQ(p.items[4].size, 512u); }},
        {"CR CR LF after a number", swap(kPlanText, "=41\n", "=41\r\r\n"), P, false},
        {"no final LF", kPlanText.substr(0, kPlanText.size() - 1), P, true},
        {"two final LFs", kPlanText + "\n", P, false},
        {"empty line", swap(kPlanText, "=42\n", "=42\n\n"), P, false},
        {"CR-only line", swap(kPlanText, "=42\n", "=42\n\r\n"), P, false},
        {"CR-only last line", kPlanText + "\r", P, false},
        {"empty file", "", P, false},
        {"a single LF", "\n", P, false},
        {"byte-order mark", "\xEF\xBB\xBF" + kPlanText, P, false},
        {"UTF-16", asUtf16Le(kPlanText), P, false},
        {"zero byte in a value", swap(kPlanText, "|512\n", std::string("|512\0\n", 6)), P, false},
        {"CR LF across the first read", head + straddlingStateLine(head.size()) + "phase=x\r\n", J,
         true, [](const Plan& p) { EXPECT_EQ(phaseText(p), "x"); }},
        {"zero byte after the first read",
         head + straddlingStateLine(head.size()) + std::string("state=\0\nphase=x\n", 16), J,
         false},
    };
}

// Keys match exactly, and a line splits at its first '=', so later ones stay in the value. A
// repeated key is refused as its line is taken, before the phase is considered: two bootPid lines
// fail even in a phase that ignores boot values. A missing key reads as empty text, which fails
// the check of its value.
std::vector<RecordCase> keyCases() {
    return {
        {"leading space in key", swap(kPlanText, "schema=", " schema="), P, false},
        {"capitalised key", swap(kPlanText, "schema=", "Schema="), P, false},
        {"trailing space in key", swap(kPlanText, "schema=", "schema ="), P, false},
        {"unknown key", journal("prepared") + "extra=1\n", J, false},
        {"line without '='", kPlanText + "schema\n", P, false},
        {"line starting with '='", kPlanText + "=x\n", P, false},
        {"second schema, same value", kPlanText + "schema=tolvarine-helper-plan/v1\n", P, false},
        {"second previousSequence", kPlanText + "previousSequence=41\n", P, false},
        {"second nextSequence", journal("prepared") + "nextSequence=42\n", J, false},
        {"second transactionId", journal("prepared") + "transactionId=" + kId + "\n", J, false},
        {"second bootPid, other phase", journal("awaiting_boot_ok") + "bootPid=1\nbootPid=1\n", J,
         false},
        {"second bootImage", armedJournal() + "bootImage=C:\\x.exe\n", J, false},
        {"wrong schema", swap(kPlanText, "plan/v1", "plan/v2"), P, false},
        {"no schema", swap(kPlanText, "schema=tolvarine-helper-plan/v1\n", ""), P, false},
        {"no transactionId", swap(kPlanText, "transactionId=" + kId + "\n", ""), P, false},
        {"'=' inside a value",
         swap(armedJournal(), "C:\\Apps\\Example\\app.exe", "C:\\a=b\\app.exe"), J, true,
         [](const Plan& p) { EXPECT_EQ(p.bootImage, "C:\\a=b\\app.exe"); }},
    };
}

// The reader drops one '|' at the end and then wants exactly three. "|512|" passes, "|512||" still
// has four, and "||" in place of "|512" leaves three bars but an empty size. Swapping the first
// two items fails at position 0, where the name is things.pak instead of core.pak. The staged name
// "core.pak." is refused in a plan file but kept in a journal.
std::vector<RecordCase> itemCases() {
    return {
        {"single '|' after the size", swap(kPlanText, "|512\n", "|512|\n"), P, true,
         [](const Plan& p) { EXPECT_EQ(p.items[4].size, 512u); }},
        {"two '|' after the size", swap(kPlanText, "|512\n", "|512||\n"), P, false},
        {"three fields", swap(kPlanText, "|512\n", "\n"), P, false},
        {"empty item value", swap(kPlanText, kSigLine, "item=\n"), P, false},
        {"empty name", swap(kPlanText, "item=core.pak|", "item=|"), P, false},
        {"empty staged path", swap(kPlanText, "|staging/42/core.pak|", "||"), P, false},
        {"empty digest", swap(kPlanText, "|" + kCoreDigest + "|", "||"), P, false},
        {"empty size", swap(kPlanText, "|512\n", "||\n"), P, false},
        {"size 0", swap(kPlanText, "|512\n", "|0\n"), P, false},
        {"size 2^64-1", swap(kPlanText, "|512\n", "|18446744073709551615\n"), P, true,
         [](const Plan& p) { EXPECT_EQ(p.items[4].size, UINT64_MAX); }},
        {"size 2^64", swap(kPlanText, "|512\n", "|18446744073709551616\n"), P, false},
        {"four items", swap(kPlanText, kSigLine, ""), P, false},
        {"six items", kPlanText + kSigLine, P, false},
        {"items out of order",
         swap(swap(kPlanText, kCoreLine, ""), kThingsLine, kThingsLine + kCoreLine), P, false},
        {"name in another case", swap(kPlanText, "item=core.pak", "item=Core.pak"), P, false},
        {"unsafe staged path", swap(kPlanText, "staging/42/core.pak", "../core.pak"), P, false},
        {"staged name that Windows rewrites",
         swap(kPlanText, "staging/42/core.pak", "staging/42/core.pak."), P, false},
        {"journal keeps a staged name that Windows rewrites",
         swap(journal("rolling_back"), "staging/42/core.pak", "staging/42/core.pak."), J, true},
        {"upper-case digest", swap(kPlanText, "8d01|", "8D01|"), P, false},
        {"63-byte digest", swap(kPlanText, "8d01|", "8d0|"), P, false},
        {"65-byte digest", swap(kPlanText, "8d01|", "8d011|"), P, false},
    };
}

// The next sequence must be strictly above the previous one, so 41 and 41 fail. 2^64 is refused as
// a number: wrapped to 0 it would pass as a previous sequence below 42. A missing sequence is
// refused, not read as 0. The transactionId accepts both letter cases and is kept as written,
// unlike the digests, which must be lower case.
std::vector<RecordCase> numberCases() {
    return {
        {"sequences 0 and 1", swap(swap(kPlanText, "=41\n", "=0\n"), "=42\n", "=1\n"), P, true},
        {"leading zeros", swap(swap(kPlanText, "=41\n", "=0\n"), "=42\n", "=007\n"), P, true,
         [](const Plan& p) { EXPECT_EQ(p.nextSequence, 7u); }},
        {"equal sequences", swap(kPlanText, "=42\n", "=41\n"), P, false},
        {"next below previous", swap(kPlanText, "=42\n", "=40\n"), P, false},
        {"plus sign", swap(kPlanText, "=42\n", "=+42\n"), P, false},
        {"leading blank", swap(kPlanText, "=42\n", "= 42\n"), P, false},
        {"trailing blank", swap(kPlanText, "=42\n", "=42 \n"), P, false},
        {"next 2^64-1", swap(kPlanText, "=42\n", "=18446744073709551615\n"), P, true},
        {"previous 2^64", swap(kPlanText, "=41\n", "=18446744073709551616\n"), P, false},
        {"no previousSequence", swap(kPlanText, "previousSequence=41\n", ""), P, false},
        {"transactionId of 31", swap(kPlanText, kId, kId.substr(1)), P, false},
        {"transactionId of 33", swap(kPlanText, kId, kId + "a"), P, false},
        {"upper-case transactionId", swap(kPlanText, kId, "4F9A0C2E7B1D4E8FA3C65B7D9E0F1A2B"), P,
         true,
         [](const Plan& p) { EXPECT_EQ(p.transactionId, "4F9A0C2E7B1D4E8FA3C65B7D9E0F1A2B"); }},
        {"'g' in transactionId", swap(kPlanText, "4f9a", "4g9a"), P, false},
    };
}

// The values of a fresh Plan. They show that boot lines in the record were dropped, not copied in
// part. The signature fits RecordCase::check, so tables name the function directly.
void expectNoBootFields(const Plan& p) {
    EXPECT_EQ(p.bootPid, 0u);
    EXPECT_EQ(p.bootCreated, 0u);
    EXPECT_EQ(p.bootDeadline, 0u);
    EXPECT_EQ(p.bootImage, "");
}

// A phase line overwrites an earlier one, and the boot lines are judged after the last line is
// read, so their order does not matter. Armed then confirmed drops the boot values; confirmed then
// armed needs them. Outside the armed phase even "bootPid=x" is accepted, since it is never
// parsed. State lines are skipped in a journal but are unknown keys in a plan file, as are phase
// and boot lines.
std::vector<RecordCase> phaseCases() {
    return {
        {"armed journal", armedJournal(), J, true,
         [](const Plan& p) {
             EXPECT_EQ(phaseText(p), "boot_attempt_active");
             EXPECT_EQ(p.bootPid, 5128u);
             // Needs all 64 bits: the value is above 2^32, and a double near it can hold only
             // multiples of 16, so a narrower type or a floating-point step would change it.
             EXPECT_EQ(p.bootCreated, 133624800051234567u);
             EXPECT_EQ(p.bootDeadline, 1718006527u);
             EXPECT_EQ(p.bootImage, "C:\\Apps\\Example\\app.exe");
         }},
        {"armed, boot lines first", "phase=boot_attempt_active\n" + kBootLines + kPlanText, J,
         true},
        {"armed without bootImage",
         swap(armedJournal(), "bootImage=C:\\Apps\\Example\\app.exe\n", ""), J, false},
        {"armed with empty bootImage", swap(armedJournal(), "C:\\Apps\\Example\\app.exe", ""), J,
         false},
        {"armed without bootCreated", swap(armedJournal(), "bootCreated=133624800051234567\n", ""),
         J, false},
        {"armed with bootDeadline 'soon'", swap(armedJournal(), "=1718006527", "=soon"), J, false},
        {"armed with bootPid 0", swap(armedJournal(), "bootPid=5128", "bootPid=0"), J, true,
         [](const Plan& p) { EXPECT_EQ(p.bootPid, 0u); }},
        {"confirmed with malformed boot lines", journal("confirmed") + "bootPid=x\nbootImage=\n", J,
         true, expectNoBootFields},
        {"awaiting with boot lines", kPlanText + kBootLines + "phase=awaiting_boot_ok\n", J, true,
         expectNoBootFields},
        {"two phases, last confirmed", armedJournal() + "phase=confirmed\n", J, true,
         [](const Plan& p) {
             EXPECT_EQ(phaseText(p), "confirmed");
             // The armed journal's boot lines were well formed, so zeros here come from the later
             // phase and not from a failed parse.
             expectNoBootFields(p);
         }},
        {"two phases, last armed", "phase=confirmed\n" + armedJournal(), J, true,
         [](const Plan& p) { EXPECT_EQ(p.bootPid, 5128u); }},
        {"last phase armed, no boot lines", journal("confirmed") + "phase=boot_attempt_active\n", J,
         false},
        {"state lines", "state=\n" + journal("rolled_back") + "state=anything=at all\n", J, true,
         [](const Plan& p) { EXPECT_EQ(phaseText(p), "rolled_back"); }},
        {"journal without phase", kPlanText, J, false},
        {"empty phase", journal(""), J, false},
        {"plan with phase", journal("prepared"), P, false},
        {"plan with state", kPlanText + "state=x\n", P, false},
        {"plan with bootPid", kPlanText + "bootPid=1\n", P, false},
        {"plan with bootImage", kPlanText + "bootImage=C:\\a.exe\n", P, false},
    };
}

std::vector<RecordCase> allCases() {
    std::vector<RecordCase> all;
    // A new table runs only once it is named in this list. The vector that part() returns lives
    // until its loop ends, so moving rows out of it is valid.
    for (auto part : {lineCases, keyCases, itemCases, numberCases, phaseCases})
        for (RecordCase& c : part()) all.push_back(std::move(c));
    return all;
}

// Every case goes through a real file and through the in-memory rules; both must agree.
TEST(RecordReader, AcceptsOrRefusesEachRecordWhole) {
    TempDir dir;
    int index = 0;
    for (const RecordCase& c : allCases()) {
        // Failures do not stop the loop, so the trace is what tells which row a message belongs
        // to.
        SCOPED_TRACE(c.name);
        // The index gives each case its own file, so a record can't be mixed up with one from an
        // earlier row.
        const Path file = dir / ("record-" + std::to_string(index++));
        testing::writeBytes(file, c.text);
        // Parsing appends to plan.items, so each parse needs a fresh Plan. Filling one twice would
        // leave ten items and break the count of five.
        Plan fromFile;
        EXPECT_EQ(parsePlan(realSystem(), file, fromFile, c.mode), c.accepted);
        Plan fromMemory;
        const bool inMemory = parsePlanText(c.text, fromMemory, c.mode);
        EXPECT_EQ(inMemory, c.accepted);
        // Refused records leave partial plans that carry no promise, so contents are compared only
        // after acceptance. With the two plans equal, checking fromFile below covers both.
        if (c.accepted && inMemory) {
            EXPECT_EQ(fromFile, fromMemory);
        }
        if (c.accepted && c.check) c.check(fromFile);
    }
}

TEST(RecordReader, ReadsTheExamplePlan) {
    TempDir dir;
    testing::writeBytes(dir / "plan.txt", kPlanText);
    Plan plan;
    ASSERT_TRUE(parsePlan(realSystem(), dir / "plan.txt", plan, ParseMode::PlanFile));
    EXPECT_EQ(plan.previousSequence, 41u);
    EXPECT_EQ(plan.nextSequence, 42u);
    EXPECT_EQ(plan.transactionId, kId);
    // A plan file has neither a phase nor an unknown word, so the text is empty.
    EXPECT_EQ(phaseText(plan), "");
    expectNoBootFields(plan);
    EXPECT_EQ(plan.items, testing::examplePlanItems());
}

TEST(RecordReader, ReadLinesKeepsAllButOneFinalCr) {
    TempDir dir;
    const std::string longLine(70000, 'x');
    // The first line ends in two CRs and loses one. The second starts at byte 6 and is 70000 long,
    // so it runs past the 65536 bytes of one read and has to come back as a single line. The third
    // has no LF and still counts.
    testing::writeBytes(dir / "lines", "a=1\r\r\n" + longLine + "\r\nlast");
    std::vector<std::string> lines;
    ASSERT_TRUE(readLines(realSystem(), dir / "lines", lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"a=1\r", longLine, "last"}));
    testing::writeBytes(dir / "empty", "");
    // readLines appends to its vector, so the empty file gets one of its own.
    std::vector<std::string> none;
    EXPECT_FALSE(readLines(realSystem(), dir / "empty", none));
}

// The limit holds within the first read and across reads; a file of exactly the limit is whole.
TEST(RecordReader, ReadWholeFileKeepsToItsLimit) {
    TempDir dir;
    // The reader compares each piece with the room that is left. For 70000 bytes and a limit of
    // 69999, the first read takes 65536 and leaves 4463, and the remaining 4464 do not fit. With a
    // limit of 70000 they fit exactly.
    const struct {
        std::size_t size;
        std::size_t limit;
        bool whole;
    } cases[] = {{100, 100, true}, {100, 99, false}, {70000, 70000, true}, {70000, 69999, false}};
    for (const auto& c : cases) {
        testing::writeBytes(dir / "file", std::string(c.size, 'x'));
        const std::optional<std::string> bytes = readWholeFile(realSystem(), dir / "file", c.limit);
        EXPECT_EQ(bytes.has_value(), c.whole) << c.limit;
        // Content is compared only when there is some; the line above has already judged whether
        // there should be.
        EXPECT_TRUE(!bytes || *bytes == std::string(c.size, 'x')) << c.limit;
    }
    EXPECT_FALSE(readWholeFile(realSystem(), dir / "missing"));
}

TEST(RecordReader, RefusesWhatIsNoReadableFile) {
    TempDir dir;
    testing::makeDirectories(dir / "directory");
    // One Plan serves both calls because neither gets as far as a line: readWholeFile returns
    // nothing and the plan stays untouched.
    Plan plan;
    EXPECT_FALSE(parsePlan(realSystem(), dir / "directory", plan, ParseMode::PlanFile));
    EXPECT_FALSE(parsePlan(realSystem(), dir / "missing", plan, ParseMode::Journal));
}

// Fails the second read of a file, part-way through it.
class FailingSecondRead : public testing::ForwardingSystem {
public:
    Result<std::size_t> readFile(FileHandle f, unsigned char* b, std::size_t c) override {
        if (++reads_ == 2) return testing::failWith();
        return ForwardingSystem::readFile(f, b, c);
    }

private:
    int reads_ = 0;
};

// The first read takes 65536 bytes and ends on a whole record of phase "prepared"; the line that
// makes it "confirmed" comes after them. A read error there is no end of the file: the journal
// does not read, rather than reading as a transaction to roll back.
TEST(RecordReader, AReadErrorIsNoEndOfTheFile) {
    TempDir dir;
    const std::string head = journal("prepared");
    // The 7 stands for "state=" and the LF. With a head of 600 bytes the filler is 64929 long, and
    // head and padding together make exactly 65536, so the confirming line starts with the second
    // read.
    const std::string padding = "state=" + std::string(65536 - head.size() - 7, 'x') + "\n";
    testing::writeBytes(dir / "journal", head + padding + "phase=confirmed\n");
    Plan plan;
    // First the same file without a failure, to show that the journal is valid and that its last
    // phase is the one past the first read.
    ASSERT_TRUE(parsePlan(realSystem(), dir / "journal", plan, ParseMode::Journal));
    EXPECT_EQ(phaseText(plan), "confirmed");
    // Two objects, because the count runs on: a third read through the first one would succeed.
    FailingSecondRead failing, failingAgain;
    EXPECT_FALSE(parsePlan(failing, dir / "journal", plan, ParseMode::Journal));
    // Asks readWholeFile itself, so the refusal is seen to come from the read and not from a rule
    // about the record.
    EXPECT_FALSE(readWholeFile(failingAgain, dir / "journal"));
}

class ExhaustedMemory : public testing::ForwardingSystem {
public:
    Result<FileHandle> openForReading(const Path& p) override {
        const Result<FileHandle> opened = ForwardingSystem::openForReading(p);
        opens += opened ? 1 : 0;
        return opened;
    }
    Result<std::size_t> readFile(FileHandle, unsigned char*, std::size_t) override {
        throw std::bad_alloc();
    }
    void closeFile(FileHandle f) override {
        ++closes;
        ForwardingSystem::closeFile(f);
    }
    int opens = 0;
    int closes = 0;
};

// Running out of memory is answered once, at the entry: the reader lets it through and still
// closes the file on its way out.
TEST(RecordReader, AllocationFailureLeavesTheReaderAndClosesTheFile) {
    TempDir dir;
    testing::writeBytes(dir / "plan", kPlanText);
    ExhaustedMemory exhausted;
    {
        Plan plan;
        EXPECT_THROW(parsePlan(exhausted, dir / "plan", plan, ParseMode::PlanFile), std::bad_alloc);
    }
    // One open proves that the exception came after the file was opened; one close then proves
    // that unwinding released it, and did so once.
    EXPECT_EQ(exhausted.opens, 1);
    EXPECT_EQ(exhausted.closes, 1);
}

TEST(RecordReader, LowerHexDigest) {
    // Dropping one character and adding another keeps the length at 64, so those rows fail on the
    // character alone. The rows of 63 and 65 fail on length alone.
    const std::string digest(64, 'a');
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {kCoreDigest, true},
        {"0123456789abcdef" + std::string(48, 'f'), true},
        {digest.substr(1), false},
        {digest + "a", false},
        {digest.substr(1) + "A", false},
        {digest.substr(1) + "g", false},
        {"", false},
        {std::string(63, '0') + " ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isLowerHexDigest(c.text), c.accepted) << c.text;
}

// A text rule's answer for one text.
struct TextCase {
    const char* text;
    bool accepted;
};

// ".." is refused anywhere in the text, even inside a name such as "pre..release", and ':' is
// refused both after a drive letter and before a stream name. A leading "./" and a trailing '/'
// are allowed.
TEST(RecordReader, SafeRelativePath) {
    const TextCase cases[] = {
        {"staging/42/core.pak", true},
        {"./core.pak", true},
        {"dir/", true},
        {"a b/c.pak", true},
        {"", false},
        {"/core.pak", false},
        {"\\core.pak", false},
        {"dir\\core.pak", false},
        {"C:core.pak", false},
        {"a//b", false},
        {"../core.pak", false},
        {"pre..release/core.pak", false},
        {"core.pak:stream", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isSafeRelativePath(c.text), c.accepted) << c.text;
}

// A device name is what stands before the first '.', without trailing blanks and in any letter
// case: "nul .txt" gives "nul" and is refused. COM and LPT need exactly one digit from 1 to 9, so
// COM0, COM10 and plain LPT pass. The empty component after "dir/" passes too.
TEST(RecordReader, NamesThatWindowsRewritesAreRefused) {
    const TextCase cases[] = {
        {"staging/42/core.pak", true},
        {"./core.pak", true},
        {"dir/", true},
        {".hidden/core.pak", true},
        {"a b/c.pak", true},
        {"console/core.pak", true},
        {"COM0/x", true},
        {"COM10/x", true},
        {"LPT/x", true},
        {"nul_/x", true},
        {"staging/42/core.pak.", false},
        {"staging/42./core.pak", false},
        {"staging/42/core.pak ", false},
        {"staging /core.pak", false},
        {"staging/core.pak. .", false},
        {"CON", false},
        {"staging/con", false},
        {"staging/Prn.pak", false},
        {"aux/core.pak", false},
        {"NUL.tar.gz", false},
        {"nul .txt", false},
        {"com1", false},
        {"COM9.pak", false},
        {"Lpt5/x", false},
        {"lpt1.", false},
    };
    for (const auto& c : cases) EXPECT_EQ(keepsItsNameOnWindows(c.text), c.accepted) << c.text;
}

}  // namespace
}  // namespace tolvarine
