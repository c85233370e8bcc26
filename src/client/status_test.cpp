/*
 * Builds installations in a temporary fixture, reads each into a report and compares the state
 * code, the text form and the JSON form with expected values. The table-driven test does this once
 * per case: the setup writes the files first, then a System that fails the test on writes replaces
 * the fixture's, and only then is the report read. Shorter tests cover the lock probe and the
 * trace tail on fixtures of their own. The last test skips the disk, fills reports by hand and
 * compares the JSON as one string, because the table compares parsed values and so would miss a
 * change in spacing or escaping.
 */
#include "client/status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "platform/path_text.h"
#include "record/journal.h"
#include "record/result_record.h"
#include "support/forwarding_system.h"
#include "support/json.h"
#include "support/release_fixture.h"
#include "transaction/installation_lock.h"

namespace tolvarine::client {
namespace {

using testing::Json;
using testing::native;
using testing::ReleaseFixture;

// The frozen clock's value, 2024-06-10T08:00:07Z in the expected texts. Expected times and
// deadlines derive from it, so Now - 60 must show as 07:59:07Z and Now - 90 as 07:58:37Z; changing
// it means changing those strings and the literal seconds in the JSON.
constexpr std::int64_t Now = 1718006407;

// Fails the test at any operation that could change the disk; the clock stands still. A query of
// `failing` answers that the system could not tell.
class ReadOnlyCheck : public testing::ForwardingSystem {
public:
    // This operation has to return a handle and there is none to give, so it answers with a
    // failure after the test failure is recorded.
    Result<FileHandle> createTemporary(const Path& p) override {
        refuse(p);
        return testing::failWith();
    }
    // Only a handle arrives here, so the recorded failure carries an empty path.
    Result<void> writeFile(FileHandle, std::string_view) override {
        return testing::doneIf(refuse({}));
    }
    // Returns nothing, so the recorded test failure is the only trace of a forbidden append.
    void appendToFile(const Path& p, std::string_view) override { refuse(p); }
    Result<void> deleteFile(const Path& p) override { return testing::doneIf(refuse(p)); }
    Result<void> replaceFile(const Path& p, const Path&) override {
        return testing::doneIf(refuse(p));
    }
    Result<void> createDirectory(const Path& p) override { return testing::doneIf(refuse(p)); }
    Result<void> moveFile(const Path& p, const Path&) override {
        return testing::doneIf(refuse(p));
    }
    Result<void> copyFile(const Path& p, const Path&) override {
        return testing::doneIf(refuse(p));
    }
    Result<void> removeTree(const Path& p) override { return testing::doneIf(refuse(p)); }
    // A fixed time makes the deadline arithmetic exact: a deadline of Now + 120 has to give 120,
    // however slowly the test runs.
    std::int64_t currentTime() override { return Now; }
    // Simulates a query the system cannot answer for one chosen path, which differs from answering
    // that the file is absent. Other paths go on to the forwarding base, so the rest of the
    // installation reads normally.
    Attributes queryAttributes(const Path& p) override {
        if (p == failing) return Attributes{Presence::Failed, false, false};
        return ForwardingSystem::queryAttributes(p);
    }

    // Compared with the queried path by equality, so it must be spelled as the reader builds it,
    // root included. Left empty, it matches no file under the root.
    Path failing;

private:
    // ADD_FAILURE records the failure without stopping, so one run can list several forbidden
    // writes. The constant false lets the overrides above pass the answer straight to doneIf.
    bool refuse(const Path& p) {
        ADD_FAILURE() << "the status tool wrote to " << nativeToUtf8(p);
        return false;
    }
};

// The documented type of every field: each case's JSON is checked against it whole.
const std::map<std::string, std::vector<Json::Type>> FieldTypes{
    {"state", {Json::Type::Number}},
    {"stateName", {Json::Type::String}},
    {"helperAtWork", {Json::Type::Boolean, Json::Type::Null}},
    {"journal", {Json::Type::String}},
    {"corruptReason", {Json::Type::String, Json::Type::Null}},
    {"phase", {Json::Type::String, Json::Type::Null}},
    {"transactionId", {Json::Type::String, Json::Type::Null}},
    {"previousSequence", {Json::Type::Number, Json::Type::Null}},
    {"nextSequence", {Json::Type::Number, Json::Type::Null}},
    {"deadlineLeft", {Json::Type::Number, Json::Type::Null}},
    {"releaseSequence", {Json::Type::Number, Json::Type::Null}},
    {"backups", {Json::Type::Array, Json::Type::Null}},
    {"lastResult", {Json::Type::Object, Json::Type::Null}},
    {"lastUpdate", {Json::Type::Object, Json::Type::Null}},
    {"trace", {Json::Type::Array}},
    {"trust", {Json::Type::Object}},
};

// Equal member counts plus the presence of each documented key mean that a new, missing or renamed
// field fails here until FieldTypes is changed with it. The ASSERT macros leave only this
// function; the calling test goes on with the case's own fields.
void expectDocumentedTypes(const Json& json, const std::string& what) {
    ASSERT_EQ(json.type, Json::Type::Object) << what;
    EXPECT_EQ(json.members.size(), FieldTypes.size()) << what;
    for (const auto& [key, types] : FieldTypes) {
        ASSERT_TRUE(json.has(key)) << what << ": " << key;
        // A field may list two types, such as Number and Null, and either one passes. Which of
        // them a given state needs is left to the case's expected values.
        EXPECT_NE(std::find(types.begin(), types.end(), json[key].type), types.end())
            << what << ": " << key;
    }
    for (const Json& backup : json["backups"].items) EXPECT_EQ(backup.type, Json::Type::String);
    for (const Json& line : json["trace"].items) EXPECT_EQ(line.type, Json::Type::String);
}

// Fills the boot fields before writing the journal, since the journal is written from the
// fixture's plan. The deadline is an absolute time in seconds: Now + 120 reads back as 120 left,
// and Now - 149 as -149.
void armAt(ReleaseFixture& f, std::uint64_t deadline) {
    f.plan().bootPid = 5128;
    f.plan().bootCreated = 7;
    f.plan().bootDeadline = deadline;
    f.plan().bootImage = "/apps/example/app";
    f.writeJournal(phase::BootAttemptActive);
}

// The word is passed on unchecked, which lets a case write one that is no phase at all, such as
// "exploded".
void phaseIs(ReleaseFixture& f, std::string_view phase) { f.writeJournal(phase); }

// One row of the table: what to put on disk and what the report must then say. The text and JSON
// expectations are partial; what a row leaves out is checked only for the JSON field's type.
struct Case {
    const char* what;
    std::function<void(ReleaseFixture&)> setup;
    int code;
    /// Lines the text form holds.
    std::vector<std::string> text;
    /// Fields of the parsed JSON, each given as JSON text.
    std::map<std::string, std::string> json;
    // Makes the test itself hold the installation lock while the report is read, standing in for a
    // running helper.
    bool lockHeld = false;
    /// The file under the root whose query answers that the system could not tell.
    std::string_view failingQuery = "";
};

// The initializer is positional: command, code, step, item, error, transaction id, time, path,
// member. The expected JSON of the result record case shows the same values under their keys.
const ResultRecord Recorded{"prepare-boot", 5, "boot-image", "", "", "4f9a", Now - 60, "", ""};

// Rows are built afresh on each call, and their setups run later, against the fixture the test
// passes in. State codes follow the journal and the lock, so the rows with unreadable records or a
// sequence without a number still expect 0.
std::vector<Case> cases() {
    // Covers the phases that need nothing but a phase word. The inner lambda copies the pointer,
    // which stays valid after this function returns because the words are string literals. The
    // null deadline is part of the check: only an armed boot attempt shows one, which is why that
    // phase has rows of its own.
    const auto phaseCase = [](const char* word, int code) {
        return Case{word, [word](ReleaseFixture& f) { phaseIs(f, word); }, code,
                    {"phase: " + std::string(word), "sequences: 41 -> 42"},
                    {{"journal", "\"readable\""}, {"phase", "\"" + std::string(word) + "\""},
                     {"previousSequence", "41"}, {"nextSequence", "42"}, {"corruptReason", "null"},
                     {"deadlineLeft", "null"}}};
    };
    // The first row is the bare fixture. It separates the JSON's two kinds of nothing: backups
    // that were listed and found empty are [], while a missing journal, sequence or record is
    // null.
    std::vector<Case> all{
        {"no journal",
         [](ReleaseFixture&) {},
         0,
         {"state: 0 Ok", "helper at work: no", "journal: none", "release.sequence: (none)",
          "backups: (none)", "last result: (none)", "last update: (none)",
          "trace log, last 0 lines:",
          "signing: releases are not signature-checked (no .tolvarine-trust)"},
         {{"state", "0"},
          {"stateName", "\"Ok\""},
          {"helperAtWork", "false"},
          {"journal", "\"none\""},
          {"phase", "null"},
          {"releaseSequence", "null"},
          {"backups", "[]"},
          {"lastResult", "null"},
          {"lastUpdate", "null"},
          {"trace", "[]"},
          {"trust", "{\"store\":\"none\",\"corruptReason\":null,\"product\":null,"
                    "\"keyIds\":null,\"confirmedSequence\":null}"}}},
        phaseCase("prepared", 6),
        phaseCase("current_moved_to_previous", 6),
        phaseCase("staged_moved_to_current", 6),
        phaseCase("awaiting_boot_ok", 0),
        phaseCase("confirmed", 0),
        phaseCase("rolling_back", 6),
        phaseCase("rolled_back", 0),
        {"armed",
         [](ReleaseFixture& f) { armAt(f, Now + 120); },
         11,
         {"state: 11 BootAttemptArmed", "phase: boot_attempt_active", "deadline: 120 s left"},
         {{"state", "11"}, {"stateName", "\"BootAttemptArmed\""}, {"deadlineLeft", "120"}}},
        {"armed, expired",
         [](ReleaseFixture& f) { armAt(f, Now - 149); },
         11,
         {"deadline: expired 149 s ago"},
         {{"deadlineLeft", "-149"}}},
        {"a phase the helper refuses",
         [](ReleaseFixture& f) { phaseIs(f, "exploded"); },
         10,
         {"state: 10 CorruptJournal",
          "journal: corrupt, its phase is none of the helper's phase words"},
         {{"journal", "\"corrupt\""},
          {"corruptReason", "\"its phase is none of the helper's phase words\""},
          {"phase", "null"},
          {"transactionId", "null"}}},
        {"a journal that does not parse",
         [](ReleaseFixture& f) {
             // Overwrites the journal with bytes that are no journal at all. The code is 10, as
             // for an unknown phase word, and only the reason text tells the two apart.
             testing::writeBytes(f.installation().journalPath(), "garbage\n");
         },
         10,
         {"journal: corrupt, it does not read as a journal"},
         {{"corruptReason", "\"it does not read as a journal\""}, {"previousSequence", "null"}}},
        {"a journal the system cannot query",
         [](ReleaseFixture& f) { phaseIs(f, "prepared"); },
         6,
         {"state: 6 IoFailed", "journal: unknown"},
         {{"journal", "\"unknown\""}},
         false,
         JournalFileName},
        {"a lock file the system cannot query",
         [](ReleaseFixture&) {},
         0,
         {"state: 0 Ok", "helper at work: unknown, the lock file cannot be opened"},
         {{"helperAtWork", "null"}},
         false,
         LockFileName},
        {"a helper at work",
         [](ReleaseFixture& f) { armAt(f, Now + 5); },
         12,
         {"state: 12 Busy", "helper at work: yes, it holds the installation lock"},
         {{"state", "12"}, {"helperAtWork", "true"}, {"phase", "\"boot_attempt_active\""}},
         true},
        {"a committed sequence",
         [](ReleaseFixture& f) {
             // The largest unsigned 64-bit value, 2^64 - 1. It must come back digit for digit,
             // which a detour through a signed integer or a double would spoil.
             testing::writeBytes(f / "release.sequence", "18446744073709551615");
         },
         0,
         {"release.sequence: 18446744073709551615"},
         {{"releaseSequence", "18446744073709551615"}}},
        {"a sequence file without a number",
         [](ReleaseFixture& f) { testing::writeBytes(f / "release.sequence", "forty-one"); },
         0,
         {"release.sequence: (not a number)"},
         {{"releaseSequence", "null"}}},
        {"backups of two transactions",
         [](ReleaseFixture& f) {
             // The files are created in another order than the expected one: "0a/media.pak" is
             // written last but must be listed first. The empty directory must add no entry,
             // because the list names files only.
             testing::writeBytes(f.backupPath(3), "old");
             testing::writeBytes(f.backupPath(0), "old");
             testing::writeBytes(f / ".tolvarine-previous/0a/media.pak", "older");
             testing::makeDirectories(f / ".tolvarine-previous/empty");
         },
         0,
         {"backups: 0a/media.pak 4f9a0c2e7b1d4e8fa3c65b7d9e0f1a2b/core.pak "
          "4f9a0c2e7b1d4e8fa3c65b7d9e0f1a2b/release.manifest.json"},
         {{"backups",
           "[\"0a/media.pak\",\"4f9a0c2e7b1d4e8fa3c65b7d9e0f1a2b/core.pak\","
           "\"4f9a0c2e7b1d4e8fa3c65b7d9e0f1a2b/release.manifest.json\"]"}}},
        {"a result record",
         [](ReleaseFixture& f) { ASSERT_TRUE(writeResultRecord(f.installation(), Recorded)); },
         0,
         {"last result: prepare-boot answered 5 VerifyFailed at 2024-06-10T07:59:07Z",
          "  step: boot-image", "  transaction: 4f9a"},
         {{"lastResult",
           "{\"command\":\"prepare-boot\",\"code\":5,\"codeName\":\"VerifyFailed\","
           "\"step\":\"boot-image\",\"item\":\"\",\"error\":\"\","
           "\"transactionId\":\"4f9a\",\"time\":1718006347,\"path\":\"\",\"member\":\"\"}"}}},
        {"a result record with a path and a manifest member",
         [](ReleaseFixture& f) {
             // Fills item, path and member, which the record above leaves empty. The same record
             // goes into both files, so one row shows both layouts: indented lines of their own
             // under the last result, and a single comma-separated line for the last update.
             const ResultRecord refused{"apply",
                                        5,
                                        "release-manifest",
                                        "release.manifest.json",
                                        "",
                                        "4f9a",
                                        Now - 60,
                                        "/root/staging/7/release.manifest.json",
                                        "files.things.pak.sha256"};
             ASSERT_TRUE(writeResultRecord(f.installation(), refused));
             ASSERT_TRUE(writeLastUpdate(f.installation(), {refused, false}));
         },
         0,
         {"  item: release.manifest.json", "  path: /root/staging/7/release.manifest.json",
          "  member: files.things.pak.sha256",
          "last update: apply answered 5 VerifyFailed at 2024-06-10T07:59:07Z, step "
          "release-manifest, item release.manifest.json, path "
          "/root/staging/7/release.manifest.json, member files.things.pak.sha256, not yet seen "
          "by the application"},
         {{"lastResult",
           "{\"command\":\"apply\",\"code\":5,\"codeName\":\"VerifyFailed\","
           "\"step\":\"release-manifest\",\"item\":\"release.manifest.json\",\"error\":\"\","
           "\"transactionId\":\"4f9a\",\"time\":1718006347,"
           "\"path\":\"/root/staging/7/release.manifest.json\","
           "\"member\":\"files.things.pak.sha256\"}"},
          {"lastUpdate",
           "{\"code\":5,\"codeName\":\"VerifyFailed\",\"step\":\"release-manifest\","
           "\"item\":\"release.manifest.json\",\"error\":\"\",\"transactionId\":\"4f9a\","
           "\"time\":1718006347,\"path\":\"/root/staging/7/release.manifest.json\","
           "\"member\":\"files.things.pak.sha256\",\"seen\":false,\"command\":\"apply\","
           "\"apply\":{\"code\":5,\"codeName\":\"VerifyFailed\",\"step\":\"release-manifest\","
           "\"item\":\"release.manifest.json\",\"error\":\"\",\"transactionId\":\"4f9a\","
           "\"time\":1718006347,\"path\":\"/root/staging/7/release.manifest.json\","
           "\"member\":\"files.things.pak.sha256\"},\"rolledBackSequence\":null}"}}},
        {"a failed update not yet seen",
         [](ReleaseFixture& f) {
             // The error text "Permission denied" is expected in the JSON but not in the text
             // line. Since lines are compared whole, adding the error to that line would fail this
             // row.
             const ResultRecord failed{"apply", 6, "move-staged-to-current", "media.pak",
                                       "Permission denied", "4f9a", Now - 90, "", ""};
             ASSERT_TRUE(writeLastUpdate(f.installation(), {failed, false}));
         },
         0,
         {"last update: apply answered 6 IoFailed at 2024-06-10T07:58:37Z, step "
          "move-staged-to-current, item media.pak, not yet seen by the application"},
         {{"lastUpdate",
           "{\"code\":6,\"codeName\":\"IoFailed\",\"step\":\"move-staged-to-current\","
           "\"item\":\"media.pak\",\"error\":\"Permission denied\","
           "\"transactionId\":\"4f9a\",\"time\":1718006317,\"path\":\"\",\"member\":\"\","
           "\"seen\":false,\"command\":\"apply\",\"apply\":{\"code\":6,\"codeName\":\"IoFailed\","
           "\"step\":\"move-staged-to-current\",\"item\":\"media.pak\","
           "\"error\":\"Permission denied\",\"transactionId\":\"4f9a\","
           "\"time\":1718006317,\"path\":\"\",\"member\":\"\"},\"rolledBackSequence\":null}"}}},
        {"a seen update",
         [](ReleaseFixture& f) {
             // The second initializer of the last update is its seen flag. Here it is true, so the
             // text line ends in "seen" and the JSON carries true.
             const ResultRecord done{"apply", 0, "done", "", "", "4f9a", Now, "", ""};
             ASSERT_TRUE(writeLastUpdate(f.installation(), {done, true}));
         },
         0,
         {"last update: apply answered 0 Ok at 2024-06-10T08:00:07Z, step done, seen"},
         {{"lastUpdate",
           "{\"code\":0,\"codeName\":\"Ok\",\"step\":\"done\",\"item\":\"\","
           "\"error\":\"\",\"transactionId\":\"4f9a\",\"time\":1718006407,\"path\":\"\","
           "\"member\":\"\",\"seen\":true,\"command\":\"apply\",\"apply\":{\"code\":0,"
           "\"codeName\":\"Ok\",\"step\":\"done\",\"item\":\"\",\"error\":\"\","
           "\"transactionId\":\"4f9a\",\"time\":1718006407,\"path\":\"\",\"member\":\"\"},"
           "\"rolledBackSequence\":null}"}}},
        {"a rolled-back update not yet seen",
         [](ReleaseFixture& f) {
             // With a rollback present, the top level of the JSON takes command, code and step
             // from the rollback (prepare-boot, 7, reentrant-boot), while transaction id and time
             // stay those of the apply. The apply's own answer, code 0 and step done, is kept
             // under "apply", and 42 is the sequence that was rolled back.
             const LastUpdate rolledBack{{"apply", 0, "done", "", "", "4f9a", Now, "", ""},
                                         false,
                                         RolledBack{"prepare-boot", 7, "reentrant-boot", 42}};
             ASSERT_TRUE(writeLastUpdate(f.installation(), rolledBack));
         },
         0,
         {"last update: prepare-boot answered 7 ReentrantBootRolledBack, step reentrant-boot, "
          "rolled back sequence 42 after apply answered 0 Ok at 2024-06-10T08:00:07Z, step done, "
          "not yet seen by the application"},
         {{"lastUpdate",
           "{\"code\":7,\"codeName\":\"ReentrantBootRolledBack\",\"step\":\"reentrant-boot\","
           "\"item\":\"\",\"error\":\"\",\"transactionId\":\"4f9a\",\"time\":1718006407,"
           "\"path\":\"\",\"member\":\"\",\"seen\":false,\"command\":\"prepare-boot\","
           "\"apply\":{\"code\":0,\"codeName\":\"Ok\",\"step\":\"done\",\"item\":\"\","
           "\"error\":\"\",\"transactionId\":\"4f9a\",\"time\":1718006407,\"path\":\"\","
           "\"member\":\"\"},\"rolledBackSequence\":42}"}}},
        {"an unreadable last update record",
         [](ReleaseFixture& f) { testing::writeBytes(f.installation().lastUpdatePath(), "x\n"); },
         0,
         {"last update: (unreadable)"},
         {{"lastUpdate", "null"}}},
        {"an unreadable result record",
         [](ReleaseFixture& f) { testing::writeBytes(f / ".tolvarine-helper-result", "x\n"); },
         0,
         {"last result: (unreadable)"},
         {{"lastResult", "null"}}},
        {"control bytes in the trace",
         [](ReleaseFixture& f) {
             testing::writeBytes(f / ".tolvarine-helper-trace.log",
                                 "recover: phase=\x1b[2J\r\nconfirm: \\ \xC3\xA9\r\n");
         },
         0,
         {"trace log, last 2 lines:", "  recover: phase=\\x1b[2J", "  confirm: \\\\ \xC3\xA9"},
         {{"trace", "[\"recover: phase=\\u001b[2J\",\"confirm: \\\\ \xC3\xA9\"]"}}},
        // The helper's escape of a piece is shown as the file holds it, never undone into a line.
        {"an escaped line feed in the trace",
         [](ReleaseFixture& f) {
             // The file holds a backslash followed by x0a, not a line feed, so this is one trace
             // line. The text form doubles that backslash; a decoded one would put "confirm: OK"
             // on a line of its own, like an entry that was never logged.
             testing::writeBytes(f / ".tolvarine-helper-trace.log",
                                 "file held by pid=7 image=/x\\x0aconfirm: OK\r\n");
         },
         0,
         {"trace log, last 1 lines:", "  file held by pid=7 image=/x\\\\x0aconfirm: OK"},
         {{"trace", "[\"file held by pid=7 image=/x\\\\x0aconfirm: OK\"]"}}},
    };
    return all;
}

// Every line of `text` as a set entry.
std::vector<std::string> linesOf(const std::string& text) {
    // Keeps the lines in order and without their LF. A piece after the last LF is dropped: "a\nb"
    // gives only "a", so a report whose final line lacks its LF fails the row that expects that
    // line.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST(Status, EveryStateInTextAndJson) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        // A new fixture for each row, so that no file or lock of one case reaches the next. Locals
        // are destroyed in reverse order: the System substitution ends before the object it points
        // to, then the lock is released, and the fixture goes last.
        ReleaseFixture f;
        // Has to run before the read-only System is in place, as the setups write files. An ASSERT
        // inside a setup leaves only that lambda, so the row continues and its expectations are
        // still checked.
        c.setup(f);
        InstallationLock lock;
        if (c.lockHeld) {
            // Taken before the substitution below, so acquiring the lock is not counted as a write
            // by the status tool. That row also has an armed journal, which alone would give 11;
            // the expected 12 shows that the held lock wins.
            ASSERT_EQ(lock.acquire(f.installation(), Command{"test", "test"}).code, ExitCode::Ok);
        }
        ReadOnlyCheck readOnly;
        if (!c.failingQuery.empty()) readOnly.failing = f / c.failingQuery;
        // From here to the end of the iteration, forbidden writes fail the test. Locking is not
        // among the refused operations, because the probe needs it.
        testing::UsingSystem scope(f, readOnly);
        // Twenty trace lines are more than any row writes, so the limit cuts nothing here; the
        // trace tail tests cover the cutting.
        const StatusReport report = readStatus(f.installation(), 20);
        EXPECT_EQ(stateCode(report), c.code);
        const std::vector<std::string> lines = linesOf(formatText(report));
        for (const std::string& line : c.text) {
            // Whole lines are compared, indentation included, but not their order. The full text
            // is printed on a miss.
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
                << "missing line: " << line << "\nin:\n" << formatText(report);
        }
        const std::optional<Json> json = testing::parseJson(formatJson(report));
        // Guards the dereferences below, and stops the whole test rather than one row.
        ASSERT_TRUE(json) << formatJson(report);
        expectDocumentedTypes(*json, c.what);
        for (const auto& [key, expected] : c.json) {
            const std::optional<Json> want = testing::parseJson(expected);
            ASSERT_TRUE(want) << key;
            // Both sides are parsed first, so spacing and the choice of escape do not matter in
            // this comparison.
            EXPECT_TRUE((*json)[key] == *want) << key << " in " << formatJson(report);
        }
    }
}

// The probe lets go at once: a helper that starts right after it gets the lock without waiting.
TEST(Status, TheLockProbeLetsGoAtOnce) {
    ReleaseFixture f;
    {
        // Taking and releasing the lock once leaves the lock file behind. Without that file the
        // probe would not try the lock at all, and the test would show nothing about letting go.
        InstallationLock lock;
        ASSERT_EQ(lock.acquire(f.installation(), Command{"test", "test"}).code, ExitCode::Ok);
    }
    EXPECT_EQ(readStatus(f.installation(), 20).helper, HelperActivity::Idle);
    // The wait of 0 is what makes this a test: a probe still holding the lock would show at once
    // as a failed try. The outer result tells whether the call worked, the inner optional whether
    // the lock was obtained, so both are checked.
    const Result<std::optional<FileHandle>> held =
        realSystem().lockFile(f / ".tolvarine-helper.lock", 0);
    ASSERT_TRUE(held && held->has_value());
    // The handle was locked directly, without an InstallationLock to release it at the end of the
    // scope.
    realSystem().unlockFile(**held);
}

TEST(Status, TheTraceTailIsTheLastLines) {
    ReleaseFixture f;
    std::string trace;
    for (int i = 1; i <= 25; ++i) trace += "line " + std::to_string(i) + "\r\n";
    testing::writeBytes(f / ".tolvarine-helper-trace.log", trace + "last without end");
    EXPECT_EQ(readStatus(f.installation(), 3).traceTail,
              (std::vector<std::string>{"line 24", "line 25", "last without end"}));
}

// A rotated log's older file comes first; either file alone still gives its lines.
TEST(Status, TheTraceTailReadsTheOlderFileFirst) {
    ReleaseFixture f;
    const Path older = f / ".tolvarine-helper-trace.log.1";
    const Path log = f / ".tolvarine-helper-trace.log";
    // The older file stops without a line end, as if cut. Its last piece must stay a line of its
    // own and not run into "new 1". A limit of 4 over these five lines drops only "old 1".
    testing::writeBytes(older, "old 1\r\nold 2\r\nold 3 cut");
    testing::writeBytes(log, "new 1\r\nnew 2\r\n");
    EXPECT_EQ(readStatus(f.installation(), 4).traceTail,
              (std::vector<std::string>{"old 2", "old 3 cut", "new 1", "new 2"}));
    // The newer file alone fills a limit of 2, so nothing of the older one may show.
    EXPECT_EQ(readStatus(f.installation(), 2).traceTail,
              (std::vector<std::string>{"new 1", "new 2"}));
    testing::removePlainTree(log);
    EXPECT_EQ(readStatus(f.installation(), 2).traceTail,
              (std::vector<std::string>{"old 2", "old 3 cut"}));
    // Now only the current log exists, with fewer lines than the limit; the tail is then simply
    // shorter.
    testing::removePlainTree(older);
    testing::writeBytes(log, "only\r\n");
    EXPECT_EQ(readStatus(f.installation(), 2).traceTail, (std::vector<std::string>{"only"}));
}

// The JSON's bytes are an interface too: compact, the keys in their documented order, the
// escapes and the replacement of broken UTF-8 exactly as scripts and older readers take them.
TEST(Status, TheJsonIsWrittenByteForByte) {
    // Each control byte, DEL, a C1 control, well-formed UTF-8, then a sequence cut short, an
    // overlong form, a surrogate, a byte no sequence starts with and a lead byte at the end.
    const std::string odd = std::string("q\"b\\ \r\n\t\b\f\0\x1f\x7f", 13) +
                            " \xC2\x85 Caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82 \xC0\xAF \xED\xA0\x80 "
                            "\xFF\xE2";
    const std::string oddJson =
        R"("q\"b\\ \r\n\t\b\f\u0000\u001f\u007f )"
        "\xC2\x85 Caf\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD "
        "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\"";
    StatusReport full;
    full.journal = JournalPresence::Readable;
    full.plan.phase = Phase::BootAttemptActive;
    full.plan.transactionId = odd;
    full.plan.previousSequence = 41;
    // Together with the deadline below this tests the ends of both 64-bit ranges. The smallest
    // signed value is written as a subtraction because 9223372036854775808 does not fit a signed
    // 64-bit literal, and the minus sign would apply only afterwards.
    full.plan.nextSequence = 18446744073709551615u;
    full.deadlineLeft = -9223372036854775807 - 1;
    full.releaseSequence = 41;
    full.backups = std::vector<std::string>{"e8/core.pak", "e8/media.pak"};
    // The journal is an armed boot attempt, yet the expected state is 12, as in the table row with
    // the held lock.
    full.helper = HelperActivity::AtWork;
    full.result = {ResultReading::Kind::Read,
                   {"prepare-boot", 7, "reentrant-boot", "", "denied", "4f9a", -5, "/p",
                    "sequence"}};
    full.lastUpdate = {ResultReading::Kind::Read,
                       {{"apply", 0, "done", "media.pak", "", "4f9a", Now, "", ""}, true}};
    // The empty last line must stay in the array as "", not be skipped.
    full.traceTail = {"recover: phase=rolled_back", odd, ""};
    full.trust.reading.kind = TrustStoreReading::Kind::Read;
    full.trust.reading.store.product = "caf\xC3\xA9";
    full.trust.reading.store.confirmedSequence = 42;
    full.trust.keyIds = {"c44c", "(cannot be hashed)"};
    EXPECT_EQ(formatJson(full),
              R"({"state":12,"stateName":"Busy","helperAtWork":true,"journal":"readable",)"
              R"("corruptReason":null,"phase":"boot_attempt_active","transactionId":)" +
                  oddJson +
                  R"(,"previousSequence":41,"nextSequence":18446744073709551615,)"
                  R"("deadlineLeft":-9223372036854775808,"releaseSequence":41,)"
                  R"("backups":["e8/core.pak","e8/media.pak"],"lastResult":{"command":)"
                  R"("prepare-boot","code":7,"codeName":"ReentrantBootRolledBack","step":)"
                  R"("reentrant-boot","item":"","error":"denied","transactionId":)"
                  R"("4f9a","time":-5,"path":"/p","member":"sequence"},"lastUpdate":{"code":0,)"
                  R"("codeName":"Ok","step":"done","item":"media.pak","error":"",)"
                  R"("transactionId":"4f9a","time":1718006407,"path":"","member":"",)"
                  R"("seen":true,"command":"apply","apply":{"code":0,"codeName":"Ok",)"
                  R"("step":"done","item":"media.pak","error":"","transactionId":"4f9a",)"
                  R"("time":1718006407,"path":"","member":""},"rolledBackSequence":null},)"
                  R"("trace":["recover: phase=rolled_back",)" +
                  oddJson +
                  R"(,""],"trust":{"store":"readable","corruptReason":null,"product":)"
                  "\"caf\xC3\xA9\""
                  ",\"keyIds\":[\"c44c\",\"(cannot be hashed)\"],\"confirmedSequence\":42}}"
                  "\n");

    // Members not set here keep their defaults, which must come out as null: an unknown helper, no
    // backup list, no result. An unreadable sequence file is null too, so only the text form tells
    // it from a missing one.
    StatusReport empty;
    empty.journal = JournalPresence::Corrupt;
    empty.corruptReason = "it does not read as a journal";
    empty.releaseSequenceUnreadable = true;
    empty.lastUpdate.kind = ResultReading::Kind::Unreadable;
    empty.trust.reading.kind = TrustStoreReading::Kind::Corrupt;
    empty.trust.reading.defect = {TrustStoreFault::BadValue, 3};
    EXPECT_EQ(formatJson(empty),
              R"({"state":10,"stateName":"CorruptJournal","helperAtWork":null,)"
              R"("journal":"corrupt","corruptReason":"it does not read as a journal",)"
              R"("phase":null,"transactionId":null,"previousSequence":null,"nextSequence":null,)"
              R"("deadlineLeft":null,"releaseSequence":null,"backups":null,"lastResult":null,)"
              R"("lastUpdate":null,"trace":[],"trust":{"store":"corrupt",)"
              R"("corruptReason":"bad-value at line 3","product":null,"keyIds":null,)"
              R"("confirmedSequence":null}})"
              "\n");
    // Reuses the report without clearing corruptReason or the trust store's defect. Both must now
    // be null in the JSON, because the kinds no longer say Corrupt. The backup list is set but
    // empty, which gives [] where the unset one gave null.
    empty.journal = JournalPresence::None;
    empty.helper = HelperActivity::Idle;
    empty.backups = std::vector<std::string>{};
    empty.trust.reading.kind = TrustStoreReading::Kind::Unreadable;
    EXPECT_EQ(formatJson(empty),
              R"({"state":0,"stateName":"Ok","helperAtWork":false,"journal":"none",)"
              R"("corruptReason":null,"phase":null,"transactionId":null,)"
              R"("previousSequence":null,"nextSequence":null,"deadlineLeft":null,)"
              R"("releaseSequence":null,"backups":[],"lastResult":null,"lastUpdate":null,)"
              R"("trace":[],"trust":{"store":"unreadable","corruptReason":null,"product":null,)"
              R"("keyIds":null,"confirmedSequence":null}})"
              "\n");
}

}  // namespace
}  // namespace tolvarine::client
