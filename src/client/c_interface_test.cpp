// The C interface as an application calls it: refusals, the plan it writes, the state it reads.
#include "tolvarine/client.h"
#include "tolvarine/client.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#ifndef TOLVARINE_CLIENT_THROUGH_DLL
#include "client/session.h"
#endif
#include "core/version.h"
#include "platform/path_text.h"
#include "record/journal.h"
#include "record/last_update.h"
#include "record/record_reader.h"
#include "record/result_record.h"
#include "support/files.h"
#include "support/forwarding_system.h"
#include "support/release_fixture.h"

namespace tolvarine {
namespace {

using testing::ReleaseFixture;

// The C functions take paths as UTF-8 char strings, so each native path is converted here first.
// The result must be kept in a named string while its c_str() is in use beyond one call.
std::string utf8(const Path& path) { return nativeToUtf8(path); }

// Every file under the root with its bytes: what "nothing written" is compared on.
std::map<Path, std::string> snapshot(const Path& root) {
    // The map is ordered by path, so two snapshots compare equal whatever order the directory
    // iteration gives.
    std::map<Path, std::string> files;
    // Directories are recorded too, so a call that leaves only an empty directory behind is
    // noticed. The iterator does not descend through a link to a directory: such a link counts as
    // "<dir>" and what lies behind it is not compared.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        files[entry.path().native()] =
            entry.is_regular_file() ? testing::readBytes(entry.path().native()) : "<dir>";
    return files;
}

// Opens a client on a fresh release fixture for each test and keeps a valid argument for every
// parameter of tolvarine_write_plan. A test then spoils one argument at a time, so a refusal can
// have only that cause.
class CInterface : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tolvarine_client_open(helper.c_str(), root.c_str(), &client), TOLVARINE_OK);
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Bound by reference, because the items array stores the c_str() pointers of these
            // strings. A local copy of the plan item would be gone at the end of the iteration and
            // leave the array dangling. For the same reason a test must not alter these strings in
            // f.plan() while it still uses items.
            const PlanItem& item = f.plan().items[i];
            items[i] = {item.name.c_str(), item.stagedPath.c_str(), item.sha256.c_str(),
                        item.size};
        }
    }
    void TearDown() override { tolvarine_client_close(client); }
    // Fetches the refusal of the latest call on the client. Another call on the same client may
    // replace it, so tests take the copy directly after the call they examine.
    tolvarine_refusal lastRefusal() const {
        tolvarine_refusal why;
        // The struct starts out full of 'x', so a text field that the call leaves unwritten cannot
        // pass for an empty or a matching string.
        std::memset(&why, 'x', sizeof why);
        tolvarine_last_refusal(client, &why);
        return why;
    }

    // Declared before root and planPath because their initialisers read it, and members are
    // initialised in the order of declaration.
    ReleaseFixture f;
    std::string helper = utf8(testing::siblingExecutable("tolvarine-helper"));
    std::string root = utf8(f.root());
    // Lies under the root, since a plan path elsewhere is refused as "outside-root".
    std::string planPath = utf8(f / "library.plan");
    tolvarine_client* client = nullptr;
    std::array<tolvarine_item, TOLVARINE_ITEM_COUNT> items{};
};

TEST_F(CInterface, OpenRefusesNullRelativeAndMissingPaths) {
    const std::string missing = utf8(f / "no-such-helper");
    // A null, relative or empty path and a root that does not exist are argument errors. An
    // absolute helper path gets the helper's own code when it names nothing or names a directory,
    // so a caller can tell a wrong call from a broken installation.
    const struct {
        const char* what;
        const char* helper;
        const char* root;
        int code;
    } cases[] = {
        {"null helper", nullptr, root.c_str(), TOLVARINE_E_ARGUMENT},
        {"null root", helper.c_str(), nullptr, TOLVARINE_E_ARGUMENT},
        {"relative helper", "tolvarine-helper", root.c_str(), TOLVARINE_E_ARGUMENT},
        {"relative root", helper.c_str(), "installation", TOLVARINE_E_ARGUMENT},
        {"empty root", helper.c_str(), "", TOLVARINE_E_ARGUMENT},
        {"missing root", helper.c_str(), missing.c_str(), TOLVARINE_E_ARGUMENT},
        {"missing helper", missing.c_str(), root.c_str(), TOLVARINE_E_HELPER},
        {"root as helper", root.c_str(), root.c_str(), TOLVARINE_E_HELPER},
    };
    for (const auto& c : cases) {
        // Starts as a non-null pointer that is no client. Finding null afterwards then proves that
        // the refused open cleared it; with a null start the check would pass even if the call
        // wrote nothing.
        tolvarine_client* opened = reinterpret_cast<tolvarine_client*>(&items);
        EXPECT_EQ(tolvarine_client_open(c.helper, c.root, &opened), c.code) << c.what;
        EXPECT_EQ(opened, nullptr) << c.what;
    }
    // With no place to put the client there is nothing to clear, and valid paths do not help: the
    // answer is still the argument error.
    EXPECT_EQ(tolvarine_client_open(helper.c_str(), root.c_str(), nullptr), TOLVARINE_E_ARGUMENT);
}

TEST_F(CInterface, WritePlanRefusesBadInputAndWritesNothing) {
    // Each digest breaks one rule only: the first has the full 64 characters but in upper case,
    // the second is lower case but one character short. Both must come back as "bad-digest".
    const std::string upper(64, 'A'), shortDigest(63, 'a');
    // Only the text of the path is needed, because the refusal is about where the plan would lie,
    // not about what is there.
    const std::string outside = utf8(testing::TempDir().path()) + "/update.plan";
    const std::string journal = utf8(f.installation().journalPath());
    using Change =
        std::function<void(tolvarine_item*, std::string&, std::uint64_t&, std::uint64_t&)>;
    // Each change gets the item array, the plan path, the previous and the next sequence by
    // reference and spoils one of them. The subject must name the exact field: swapping items 0
    // and 1 puts a wrong name in both places, and the refusal names the first, items[0].name.
    const struct {
        const char* what;
        Change change;
        const char* subject;
        const char* reason;
    } cases[] = {
        {"null name", [](auto* it, auto&, auto&, auto&) { it[2].name = nullptr; },
         "items[2].name", "null"},
        {"null staged path", [](auto* it, auto&, auto&, auto&) { it[0].staged_path = nullptr; },
         "items[0].staged_path", "null"},
        {"null digest", [](auto* it, auto&, auto&, auto&) { it[4].sha256 = nullptr; },
         "items[4].sha256", "null"},
        {"items out of order", [](auto* it, auto&, auto&, auto&) { std::swap(it[0], it[1]); },
         "items[0].name", "wrong-name"},
        {"upper-case digest", [&](auto* it, auto&, auto&, auto&) { it[1].sha256 = upper.c_str(); },
         "items[1].sha256", "bad-digest"},
        {"short digest",
         [&](auto* it, auto&, auto&, auto&) { it[1].sha256 = shortDigest.c_str(); },
         "items[1].sha256", "bad-digest"},
        {"zero size", [](auto* it, auto&, auto&, auto&) { it[3].size = 0; }, "items[3].size",
         "zero"},
        {"staged path outside the root",
         [](auto* it, auto&, auto&, auto&) { it[0].staged_path = "../elsewhere/core.pak"; },
         "items[0].staged_path", "unsafe-path"},
        {"absolute staged path",
         [](auto* it, auto&, auto&, auto&) { it[0].staged_path = "/tmp/core.pak"; },
         "items[0].staged_path", "unsafe-path"},
        {"field separator in a staged path",
         [](auto* it, auto&, auto&, auto&) { it[0].staged_path = "staging/a|b"; },
         "items[0].staged_path", "unsafe-path"},
        {"line break in a name", [](auto* it, auto&, auto&, auto&) { it[0].name = "core.pak\n"; },
         "items[0].name", "wrong-name"},
        {"next equal to previous", [](auto*, auto&, auto& p, auto& n) { n = p; },
         "next_sequence", "out-of-range"},
        {"next below previous", [](auto*, auto&, auto& p, auto& n) { n = p - 1; },
         "next_sequence", "out-of-range"},
        {"relative plan path", [](auto*, auto& path, auto&, auto&) { path = "update.plan"; },
         "plan_path", "not-absolute"},
        {"plan outside the root", [&](auto*, auto& path, auto&, auto&) { path = outside; },
         "plan_path", "outside-root"},
        {"plan over the journal", [&](auto*, auto& path, auto&, auto&) { path = journal; },
         "plan_path", "helper-file"},
        {"plan over the result record",
         [&](auto*, auto& path, auto&, auto&) { path = utf8(f / ".tolvarine-helper-result"); },
         "plan_path", "helper-file"},
    };
    // Taken once before the loop: no case may write anything, so the same picture must hold after
    // each of them, and a file left by one case would also fail the later ones.
    const auto before = snapshot(f.root());
    for (const auto& c : cases) {
        // Every case begins with fresh copies. The copied items still point at the fixture's
        // strings, which is enough because the changes replace or swap pointers and never write
        // through them.
        auto changed = items;
        std::string path = planPath;
        // A valid pair that the sequence cases turn into 41, 41 and 41, 40. Both are refused, so
        // the next sequence has to be strictly greater than the previous one.
        std::uint64_t previous = 41, next = 42;
        c.change(changed.data(), path, previous, next);
        // Room for 32 characters and the terminator. The text put in beforehand shows whether a
        // refused call touched the output.
        char id[33] = "untouched";
        EXPECT_EQ(tolvarine_write_plan(client, path.c_str(), previous, next, changed.data(), id),
                  TOLVARINE_E_ARGUMENT)
            << c.what;
        EXPECT_STREQ(id, "untouched") << c.what;
        EXPECT_EQ(snapshot(f.root()), before) << c.what;
        const tolvarine_refusal why = lastRefusal();
        EXPECT_STREQ(why.subject, c.subject) << c.what;
        EXPECT_STREQ(why.reason, c.reason) << c.what;
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with the subject and a colon, for example "next_sequence: ".
        EXPECT_EQ(std::string(why.message).rfind(std::string(c.subject) + ": ", 0), 0u)
            << why.message;
    }
    char id[33];
    // Each pointer of the call is null in turn while the rest stay valid. Only the code is
    // compared here; for a null client there is no session from which a refusal could be read.
    EXPECT_EQ(tolvarine_write_plan(nullptr, planPath.c_str(), 41, 42, items.data(), id),
              TOLVARINE_E_ARGUMENT);
    EXPECT_EQ(tolvarine_write_plan(client, nullptr, 41, 42, items.data(), id),
              TOLVARINE_E_ARGUMENT);
    EXPECT_EQ(tolvarine_write_plan(client, planPath.c_str(), 41, 42, nullptr, id),
              TOLVARINE_E_ARGUMENT);
    EXPECT_EQ(tolvarine_write_plan(client, planPath.c_str(), 41, 42, items.data(), nullptr),
              TOLVARINE_E_ARGUMENT);
    EXPECT_EQ(snapshot(f.root()), before);
}

TEST_F(CInterface, TheWrittenPlanIsTheOneTheHelperReads) {
    char id[33];
    ASSERT_EQ(tolvarine_write_plan(client, planPath.c_str(), 41, 42, items.data(), id),
              TOLVARINE_OK);
    // A call that succeeds leaves no refusal behind, so an old message cannot be mistaken for one
    // about this call.
    EXPECT_STREQ(lastRefusal().message, "");
    Plan expected = f.plan();
    // The transaction id is chosen by the library and known only from the output, so it is copied
    // into the expected plan. Everything else must equal the fixture's own plan.
    expected.transactionId = id;
    const std::string written = testing::readBytes(f / "library.plan");
    // The file is compared byte for byte first and then read back with parsePlan. The first check
    // fixes the exact text, the second shows that the parser accepts it as a plan file and gets
    // the same values from it.
    EXPECT_EQ(written, testing::planFileText(expected));
    Plan read;
    ASSERT_TRUE(parsePlan(realSystem(), f / "library.plan", read, ParseMode::PlanFile));
    EXPECT_EQ(read, expected);
    // A successful write must leave no file with the .tmp suffix beside the plan.
    EXPECT_FALSE(testing::exists(f / "library.plan.tmp"));
}

TEST_F(CInterface, VerifyPlanMakesApplysChecks) {
    char id[33];
    ASSERT_EQ(tolvarine_write_plan(client, planPath.c_str(), 41, 42, items.data(), id),
              TOLVARINE_OK);
    EXPECT_EQ(tolvarine_verify_plan(client, planPath.c_str()), TOLVARINE_OK);
    // A download cut short: the size no longer matches.
    testing::writeBytes(f.stagedPath(2), "short");
    // 5 is the value of TOLVARINE_VERIFY_FAILED, written as a number because it is also the code
    // kept in the helper's records. The 3 below is TOLVARINE_PATH_REJECTED in the same way.
    EXPECT_EQ(tolvarine_verify_plan(client, planPath.c_str()), 5);
    EXPECT_EQ(tolvarine_verify_plan(client, utf8(f / "missing.plan").c_str()), 3);
    EXPECT_STREQ(lastRefusal().reason, "missing");
    // A relative path is an apply code here, whereas tolvarine_write_plan answers
    // TOLVARINE_E_ARGUMENT for the same reason "not-absolute". Only a null path or client is an
    // argument error for verify.
    EXPECT_EQ(tolvarine_verify_plan(client, "library.plan"), TOLVARINE_PATH_REJECTED);
    EXPECT_STREQ(lastRefusal().reason, "not-absolute");
    EXPECT_EQ(tolvarine_verify_plan(client, nullptr), TOLVARINE_E_ARGUMENT);
    EXPECT_STREQ(lastRefusal().subject, "plan_path");
    EXPECT_EQ(tolvarine_verify_plan(nullptr, planPath.c_str()), TOLVARINE_E_ARGUMENT);
}

// The one call names each pointer it needs and writes nothing for a null one.
TEST_F(CInterface, WritePlanFromManifestRefusesNullArguments) {
    const auto before = snapshot(f.root());
    char id[33] = {};
    // One pointer is null in each row and the other two are valid, so the subject has to name that
    // parameter.
    const struct {
        const char* plan;
        const char* staging;
        char* id;
        const char* subject;
    } cases[] = {
        {nullptr, "staging/42", id, "plan_path"},
        {planPath.c_str(), nullptr, id, "staging_path"},
        {planPath.c_str(), "staging/42", nullptr, "transaction_id"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tolvarine_write_plan_from_manifest(client, c.plan, c.staging, c.id),
                  TOLVARINE_E_ARGUMENT);
        EXPECT_STREQ(lastRefusal().subject, c.subject);
        EXPECT_STREQ(lastRefusal().reason, "null");
    }
    // Without a client no refusal can be fetched, so the code alone tells the caller.
    EXPECT_EQ(tolvarine_write_plan_from_manifest(nullptr, planPath.c_str(), "staging/42", id),
              TOLVARINE_E_ARGUMENT);
    EXPECT_EQ(snapshot(f.root()), before);
}

// Which of the five files is wrong, and how: the one to download again.
TEST_F(CInterface, VerifyPlanNamesTheItemAtFaultAndWhy) {
    char id[33];
    ASSERT_EQ(tolvarine_write_plan(client, planPath.c_str(), 41, 42, items.data(), id),
              TOLVARINE_OK);
    // The correct bytes of item 2, kept to repair the stage after each fault and to give the
    // planned size in the message further down.
    const std::string media = ReleaseFixture::newContent(2);
    // Each fault damages one staged file and leaves the plan alone. A null message means that only
    // subject and reason are compared for that row.
    const struct {
        const char* what;
        std::function<void()> fault;
        const char* subject;
        const char* reason;
        const char* message;
    } cases[] = {
        {"missing", [&] { testing::removePlainTree(f.stagedPath(2)); }, "media.pak", "missing",
         "media.pak: media.pak (staged at staging/42/media.pak) does not exist"},
        {"a directory",
         [&] {
             // The file has to go first, since a directory cannot be made at a path that a regular
             // file occupies.
             testing::removePlainTree(f.stagedPath(2));
             testing::makeDirectories(f.stagedPath(2));
         },
         "media.pak",
         "not-regular-file", nullptr},
        {"cut short", [&] { testing::writeBytes(f.stagedPath(2), "short"); }, "media.pak", "size",
         nullptr},
        {"other bytes of the same size",
         [&] {
             // The replacement has the planned length, so the size check passes and the digest is
             // the first thing that can differ. With another length the reason would be "size", as
             // in the row above.
             const std::size_t size = ReleaseFixture::newContent(4).size();
             testing::writeBytes(f.stagedPath(4), std::string(size, '?'));
         },
         "release.manifest.sig", "digest",
         "release.manifest.sig: release.manifest.sig (staged at staging/42/release.manifest.sig) "
         "does not have the plan's SHA-256"},
    };
    for (const auto& c : cases) {
        c.fault();
        // Taken after the fault, because the damaged stage is what verify must leave as it is: it
        // reports the fault and neither repairs nor removes anything.
        const auto before = snapshot(f.root());
        EXPECT_EQ(tolvarine_verify_plan(client, planPath.c_str()), TOLVARINE_VERIFY_FAILED)
            << c.what;
        EXPECT_EQ(snapshot(f.root()), before) << c.what;
        const tolvarine_refusal why = lastRefusal();
        EXPECT_STREQ(why.subject, c.subject) << c.what;
        EXPECT_STREQ(why.reason, c.reason) << c.what;
        if (c.message != nullptr) {
            EXPECT_STREQ(why.message, c.message) << c.what;
        }
        // Both files that a row may damage are restored whichever it was. Item 2 is removed first
        // because it may be a directory by now.
        testing::removePlainTree(f.stagedPath(2));
        testing::writeBytes(f.stagedPath(2), media);
        testing::writeBytes(f.stagedPath(4), ReleaseFixture::newContent(4));
        // Shows that the repair worked before the next fault is made. It is an ASSERT because a
        // stage still damaged here would give the following rows the wrong reason.
        ASSERT_EQ(tolvarine_verify_plan(client, planPath.c_str()), TOLVARINE_OK) << c.what;
    }
    // "short" is 5 bytes long, which is the 5 in the message; the planned size comes from the true
    // content of media.pak.
    testing::writeBytes(f.stagedPath(2), "short");
    EXPECT_EQ(tolvarine_verify_plan(client, planPath.c_str()), TOLVARINE_VERIFY_FAILED);
    EXPECT_EQ(std::string(lastRefusal().message),
              "media.pak: media.pak (staged at staging/42/media.pak) has 5 bytes, the plan says " +
                  std::to_string(media.size()));
    // When the plan itself cannot be read as one, the code is the same as for a bad item, so only
    // the reason tells the two apart.
    testing::writeBytes(f / "library.plan", "not a plan\n");
    EXPECT_EQ(tolvarine_verify_plan(client, planPath.c_str()), TOLVARINE_VERIFY_FAILED);
    EXPECT_STREQ(lastRefusal().reason, "not-a-plan");
}

// The reason is that of apply's own verdict, so where a file has two faults it is the one apply
// finds first: a directory behind a link is no regular file, and one of the helper's own files of
// another size has the wrong size. A link that stays under the root is told from one leaving it.
TEST_F(CInterface, VerifyPlanGivesTheReasonOfApplysVerdict) {
    testing::TempDir elsewhere;
    // The release staged again under "staging/<name>", that directory a link to `target`.
    const auto linkedStage = [&](std::string_view name, const Path& target) {
        const Path plan = f.stageAgain(testing::DefaultTransactionId, name);
        for (std::size_t i = 0; i < items.size(); ++i)
            testing::writeBytes(joinPath(target, pathFromAscii(ExpectedItemNames[i])),
                                ReleaseFixture::newContent(i));
        const Path stage = f / ("staging/" + std::string(name));
        testing::removePlainTree(stage);
        // An empty path tells the loop that the link could not be made on this system.
        return testing::makeSymlink(target, stage, true) ? plan : Path();
    };
    // The staged media.pak becomes a link to the directory bin. Link and directory are both
    // faults, and the expected reason is "not-regular-file", not "through-link".
    const auto directoryBehindLink = [&] {
        const Path plan = f.stageAgain(testing::DefaultTransactionId, "dir");
        testing::makeDirectories(f / "bin");
        testing::removePlainTree(f / "staging/dir/media.pak");
        return testing::makeSymlink(f / "bin", f / "staging/dir/media.pak", true) ? plan : Path();
    };
    // The plan with media.pak staged at `staged`, which holds `bytes`.
    const auto stagedAt = [&](std::string_view staged, std::string_view bytes) {
        // A copy is changed, so the fixture's own plan keeps its staged path for the other rows.
        Plan plan = f.plan();
        plan.items[2].stagedPath = std::string(staged);
        testing::writeBytes(f / staged, bytes);
        testing::writeBytes(f / "other.plan", testing::planFileText(plan));
        return f / "other.plan";
    };
    // The last two rows show the order of the checks. With the right content in a helper file the
    // reason is "helper-file"; the trace log with its 13 bytes has the wrong size as well, and
    // there "size" wins.
    const struct {
        const char* what;
        std::function<Path()> arrange;
        const char* subject;
        const char* reason;
    } cases[] = {
        {"a stage reached through a link", [&] { return linkedStage("inner", f / "moved"); },
         "core.pak", "through-link"},
        {"a stage outside the root", [&] { return linkedStage("outer", elsewhere.path()); },
         "core.pak", "outside-root"},
        {"a directory behind a link", directoryBehindLink, "media.pak", "not-regular-file"},
        {"one of the helper's own files",
         [&] { return stagedAt(".tolvarine-previous/t/media.pak", ReleaseFixture::newContent(2)); },
         "media.pak", "helper-file"},
        {"one of the helper's own files, of another size",
         [&] { return stagedAt(".tolvarine-helper-trace.log", "a trace line\n"); }, "media.pak",
         "size"},
    };
    for (const auto& c : cases) {
        // Arranged before the snapshot, so the files and links made here are not taken for
        // something verify wrote. Rows are not undone, which works because each one brings its own
        // plan and staged files.
        const Path plan = c.arrange();
        // Only this row is passed over. GTEST_SKIP would leave the whole test and lose the rows
        // that need no link.
        if (plan.empty()) {
            std::cout << "[ SKIPPED  ] " << c.what << ": no such link here\n";
            continue;
        }
        const auto before = snapshot(f.root());
        EXPECT_EQ(tolvarine_verify_plan(client, utf8(plan).c_str()), TOLVARINE_VERIFY_FAILED)
            << c.what;
        EXPECT_EQ(snapshot(f.root()), before) << c.what;
        const tolvarine_refusal why = lastRefusal();
        EXPECT_STREQ(why.subject, c.subject) << c.what;
        EXPECT_STREQ(why.reason, c.reason) << c.what << ": " << why.message;
    }
}

TEST_F(CInterface, ReadStateAtEachPhase) {
    tolvarine_state state;
    // No journal is a normal state and not an error: the call succeeds, has_journal is 0 and the
    // phase is empty.
    ASSERT_EQ(tolvarine_read_state(client, &state), TOLVARINE_OK);
    EXPECT_EQ(state.has_journal, 0);
    EXPECT_STREQ(state.phase, "");
    // boot_attempt_active is left out here and tested below, because it is the phase that gets
    // boot fields with it. For the others the deadline must read 0.
    for (const std::string_view phase :
         {phase::Prepared, phase::CurrentMovedToPrevious, phase::StagedMovedToCurrent,
          phase::AwaitingBootOk, phase::Confirmed, phase::RollingBack, phase::RolledBack}) {
        f.writeJournal(phase);
        ASSERT_EQ(tolvarine_read_state(client, &state), TOLVARINE_OK) << phase;
        EXPECT_EQ(state.has_journal, 1);
        EXPECT_EQ(state.phase, phase);
        EXPECT_STREQ(state.transaction_id, testing::DefaultTransactionId.data());
        EXPECT_EQ(state.previous_sequence, 41u);
        EXPECT_EQ(state.next_sequence, 42u);
        EXPECT_EQ(state.boot_deadline, 0u);
    }
    // The boot fields are set in the fixture's plan before the journal is written from it; of
    // these four the state shows the deadline.
    f.plan().bootPid = 5128;
    f.plan().bootCreated = 1;
    f.plan().bootDeadline = 1718006527;
    f.plan().bootImage = "/app/bin/app";
    f.writeJournal(phase::BootAttemptActive);
    const std::string journal = f.journal();
    ASSERT_EQ(tolvarine_read_state(client, &state), TOLVARINE_OK);
    EXPECT_STREQ(state.phase, "boot_attempt_active");
    EXPECT_EQ(state.boot_deadline, 1718006527u);
    // Reading the state must not change the journal, so its text is compared with that from before
    // the call.
    EXPECT_EQ(f.journal(), journal);
    testing::writeBytes(f.installation().journalPath(), "not a journal\n");
    // A damaged journal gives an error code, yet has_journal stays 1. A caller can therefore tell
    // it from an installation that has no journal at all.
    EXPECT_EQ(tolvarine_read_state(client, &state), 10);
    EXPECT_EQ(state.has_journal, 1);
    EXPECT_EQ(tolvarine_read_state(client, nullptr), TOLVARINE_E_ARGUMENT);
}

// A phase word longer than the field is cut, never written past it.
TEST_F(CInterface, ReadStateCutsALongPhaseWord) {
    // Of the 40 letters 31 come back, followed by the terminator. The call still succeeds, so a
    // phase word the library does not know is handed on and not refused.
    f.writeJournal(std::string(40, 'p'));
    tolvarine_state state;
    ASSERT_EQ(tolvarine_read_state(client, &state), TOLVARINE_OK);
    EXPECT_EQ(std::string(state.phase), std::string(31, 'p'));
}

TEST_F(CInterface, StartUpWithoutJournalIsNormal) {
    // Starts at a value the call has to overwrite, so the 0 below is known to come from it.
    int code = -100;
    EXPECT_EQ(tolvarine_on_startup(client, &code), TOLVARINE_START_NORMAL);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(testing::exists(f.installation().journalPath()));
    // With no journal there is nothing to recover, which counts as success, while a confirm has no
    // update to refer to and gets code 8.
    EXPECT_EQ(tolvarine_recover(client), 0);
    EXPECT_EQ(tolvarine_confirm(client, 42), 8);
    EXPECT_EQ(tolvarine_on_startup(nullptr, &code), TOLVARINE_START_FAILED);
    EXPECT_EQ(code, TOLVARINE_E_ARGUMENT);
    // The code pointer is required: a valid client alone does not make the start succeed.
    EXPECT_EQ(tolvarine_on_startup(client, nullptr), TOLVARINE_START_FAILED);
    EXPECT_EQ(tolvarine_confirm(nullptr, 42), TOLVARINE_E_ARGUMENT);
    EXPECT_EQ(tolvarine_recover(nullptr), TOLVARINE_E_ARGUMENT);
}

// The old release is whole and starts NORMAL; the failed update comes with it at each start
// until the application acknowledges it, in both forms of the interface.
TEST_F(CInterface, AFailedUpdateIsToldAtEachStartUntilAcknowledged) {
    const ResultRecord failed{"apply",      5, "item-digest", "media.pak", "",
                              "0123456789abcdef0123456789abcdef", 1718006407, "", ""};
    ASSERT_TRUE(writeLastUpdate(f.installation(), {failed, false}));
    tolvarine_update update;
    std::memset(&update, 'x', sizeof update);
    tolvarine_failed_update(client, &update);
    EXPECT_EQ(update.failed, 0) << "no start yet";
    tolvarine::Client cxx(testing::siblingExecutable("tolvarine-helper"), f.root());
    for (int start = 0; start < 2; ++start) {
        int code = -100;
        EXPECT_EQ(tolvarine_on_startup(client, &code), TOLVARINE_START_NORMAL);
        tolvarine_failed_update(client, &update);
        EXPECT_EQ(update.failed, 1);
        EXPECT_EQ(update.record.code, TOLVARINE_VERIFY_FAILED);
        EXPECT_STREQ(update.record.command, "apply");
        EXPECT_STREQ(update.record.code_name, "VerifyFailed");
        EXPECT_STREQ(update.record.step, "item-digest");
        EXPECT_STREQ(update.record.item, "media.pak");
        EXPECT_STREQ(update.record.error, "");
        EXPECT_STREQ(update.record.transaction_id, failed.transactionId.c_str());
        EXPECT_EQ(update.record.time, failed.time);
        const tolvarine::Startup startup = cxx.onStartup();
        EXPECT_EQ(startup.action, tolvarine::StartAction::Normal);
        EXPECT_EQ(std::memcmp(&startup.failedUpdate, &update, sizeof update), 0);
    }
    EXPECT_EQ(tolvarine_acknowledge_update(client, nullptr), TOLVARINE_E_ARGUMENT);
    tolvarine_update other = update;
    other.record.time += 1;
    EXPECT_EQ(tolvarine_acknowledge_update(client, &other), TOLVARINE_E_STATE);
    EXPECT_STREQ(lastRefusal().reason, "replaced");
    EXPECT_EQ(cxx.acknowledgeUpdate(update), TOLVARINE_OK);
    EXPECT_TRUE(readLastUpdate(f.installation()).update.seen);
    int code = -100;
    EXPECT_EQ(tolvarine_on_startup(client, &code), TOLVARINE_START_NORMAL);
    tolvarine_failed_update(client, &update);
    EXPECT_EQ(update.failed, 0);
    EXPECT_STREQ(update.record.step, "");
    EXPECT_EQ(tolvarine_acknowledge_update(client, &update), TOLVARINE_E_STATE);
    tolvarine_failed_update(nullptr, &update);
    tolvarine_failed_update(client, nullptr);
}

// The last update whatever its ending, from a start until acknowledged: a success once (failed
// 0 with its record), then the rollback of that release as a failure, in both forms.
TEST_F(CInterface, TheLastUpdateIsToldWhateverItEndedInUntilAcknowledged) {
    const ResultRecord installed{"apply", 0, "done", "", "", "0123456789abcdef0123456789abcdef",
                                 1718006407, "", ""};
    ASSERT_TRUE(writeLastUpdate(f.installation(), {installed, false}));
    tolvarine_update last, failed;
    std::memset(&last, 'x', sizeof last);
    tolvarine_last_update(client, &last);
    EXPECT_EQ(last.record.has_result, 0) << "no start yet";
    tolvarine::Client cxx(testing::siblingExecutable("tolvarine-helper"), f.root());
    int code = -100;
    ASSERT_EQ(tolvarine_on_startup(client, &code), TOLVARINE_START_NORMAL);
    tolvarine_last_update(client, &last);
    tolvarine_failed_update(client, &failed);
    EXPECT_EQ(failed.failed, 0);
    EXPECT_EQ(failed.record.has_result, 0);
    EXPECT_EQ(last.failed, 0);
    EXPECT_EQ(last.record.has_result, 1);
    EXPECT_STREQ(last.record.command, "apply");
    EXPECT_EQ(last.record.code, TOLVARINE_OK);
    EXPECT_STREQ(last.record.step, "done");
    EXPECT_STREQ(last.record.transaction_id, installed.transactionId.c_str());
    const tolvarine::Startup shown = cxx.onStartup();
    EXPECT_EQ(std::memcmp(&shown.lastUpdate, &last, sizeof last), 0);
    EXPECT_EQ(tolvarine_acknowledge_update(client, &last), TOLVARINE_OK);
    ASSERT_EQ(tolvarine_on_startup(client, &code), TOLVARINE_START_NORMAL);
    tolvarine_last_update(client, &last);
    EXPECT_EQ(last.record.has_result, 0) << "told once";
    EXPECT_EQ(tolvarine_acknowledge_update(client, &last), TOLVARINE_E_STATE);

    const RolledBack rollback{"prepare-boot", 7, "reentrant-boot", 42};
    ASSERT_TRUE(writeLastUpdate(f.installation(), {installed, false, rollback}));
    ASSERT_EQ(tolvarine_on_startup(client, &code), TOLVARINE_START_NORMAL);
    tolvarine_failed_update(client, &failed);
    tolvarine_last_update(client, &last);
    EXPECT_EQ(failed.failed, 1);
    EXPECT_STREQ(failed.record.command, "prepare-boot");
    EXPECT_EQ(failed.record.code, TOLVARINE_REENTRANT_BOOT_ROLLED_BACK);
    EXPECT_STREQ(failed.record.code_name, "ReentrantBootRolledBack");
    EXPECT_STREQ(failed.record.step, "reentrant-boot");
    EXPECT_STREQ(failed.record.item, "");
    EXPECT_STREQ(failed.record.transaction_id, installed.transactionId.c_str());
    EXPECT_EQ(failed.record.time, installed.time);
    EXPECT_EQ(std::memcmp(&failed, &last, sizeof last), 0);
    EXPECT_EQ(cxx.acknowledgeUpdate(shown.lastUpdate), TOLVARINE_E_STATE);
    EXPECT_EQ(cxx.lastRefusal().reason, "replaced");
    EXPECT_EQ(cxx.acknowledgeUpdate(cxx.onStartup().failedUpdate), TOLVARINE_OK);
    EXPECT_EQ(readLastUpdate(f.installation()).update, (LastUpdate{installed, true, rollback}));
    ASSERT_EQ(tolvarine_on_startup(client, &code), TOLVARINE_START_NORMAL);
    tolvarine_failed_update(client, &failed);
    tolvarine_last_update(client, &last);
    EXPECT_EQ(failed.failed, 0);
    EXPECT_EQ(last.record.has_result, 0);
    tolvarine_last_update(nullptr, &last);
    tolvarine_last_update(client, nullptr);
}

// What apply would refuse at once is refused here with its code, before anything starts: the
// application then still runs and can tell its user, instead of exiting for nothing.
TEST_F(CInterface, StartApplyRefusesWhatApplyRefusesFirst) {
    testing::TempDir elsewhere;
    // The file outside exists, so the refusal must come from its place and not from its absence.
    // The plan copied outside below is likewise a good one.
    testing::writeBytes(elsewhere / "app", "an executable outside");
    testing::writeBytes(f / "app", "the application");
    testing::makeDirectories(f / "bin");
    const std::string plan = utf8(f.planPath()), restart = utf8(f / "app");
    const std::string outsidePlan = utf8(elsewhere / "update.plan");
    testing::writeBytes(elsewhere / "update.plan", testing::readBytes(f.planPath()));
    // Code 3 is TOLVARINE_PATH_REJECTED. An absent restart becomes a null pointer and means none
    // is wanted, while an empty string is a wrong argument. The timeouts 0 and 300001 both lie
    // outside the range and get code 4.
    const struct {
        const char* what;
        std::string plan;
        std::uint32_t timeout;
        std::optional<std::string> restart;
        int code;
        const char* subject;
        const char* reason;
    } cases[] = {
        {"relative plan", "update.plan", 1000, std::nullopt, 3, "plan_path", "not-absolute"},
        {"plan outside the root", outsidePlan, 1000, std::nullopt, 3, "plan_path",
         "outside-root"},
        {"missing plan", utf8(f / "missing.plan"), 1000, std::nullopt, 3, "plan_path", "missing"},
        {"plan that is a directory", utf8(f / "bin"), 1000, std::nullopt, 3, "plan_path",
         "not-regular-file"},
        {"relative restart", plan, 1000, "app", 3, "restart_path", "not-absolute"},
        {"restart outside the root", plan, 1000, utf8(elsewhere / "app"), 3, "restart_path",
         "outside-root"},
        {"missing restart", plan, 1000, utf8(f / "gone"), 3, "restart_path", "missing"},
        {"restart that is a directory", plan, 1000, utf8(f / "bin"), 3, "restart_path",
         "not-regular-file"},
        {"empty restart", plan, 1000, "", TOLVARINE_E_ARGUMENT, "restart_path", "not-utf8"},
        {"no time to wait", plan, 0, restart, 4, "timeout_ms", "out-of-range"},
        {"longer than apply waits", plan, 300001, restart, 4, "timeout_ms", "out-of-range"},
    };
    // Taken after the files above are in place, so it serves all rows: a refused start must leave
    // the root as it was.
    const auto before = snapshot(f.root());
    for (const auto& c : cases) {
        EXPECT_EQ(tolvarine_start_apply(client, c.plan.c_str(), c.timeout,
                                        c.restart ? c.restart->c_str() : nullptr),
                  c.code)
            << c.what;
        const tolvarine_refusal why = lastRefusal();
        EXPECT_STREQ(why.subject, c.subject) << c.what;
        EXPECT_STREQ(why.reason, c.reason) << c.what << ": " << why.message;
        EXPECT_EQ(snapshot(f.root()), before) << c.what;
    }
    EXPECT_EQ(tolvarine_start_apply(nullptr, plan.c_str(), 1000, nullptr), TOLVARINE_E_ARGUMENT);
    EXPECT_EQ(tolvarine_start_apply(client, nullptr, 1000, nullptr), TOLVARINE_E_ARGUMENT);
    EXPECT_STREQ(lastRefusal().reason, "null");
    EXPECT_EQ(snapshot(f.root()), before);
}

// The path and the manifest member come through a call of their own, of the record the client
// read last, into a struct of the caller's size: no byte past that size is written.
TEST_F(CInterface, TheDetailGivesThePathAndTheMemberUpToTheCallersSize) {
    tolvarine_result_detail detail;
    std::memset(&detail, 'x', sizeof detail);
    detail.size = sizeof detail;
    ASSERT_EQ(tolvarine_read_detail(client, TOLVARINE_DETAIL_RESULT, &detail), TOLVARINE_OK);
    EXPECT_EQ(detail.size, sizeof detail);
    EXPECT_EQ(detail.path_length, 0u) << "nothing read yet";
    EXPECT_STREQ(detail.path, "");
    EXPECT_STREQ(detail.member, "");

    const std::string path = utf8(f / "staging/7/release.manifest.json");
    const ResultRecord record{"apply", 5, "release-manifest", "release.manifest.json", "",
                              std::string(testing::DefaultTransactionId), 1718006407, path,
                              "files.things.pak.sha256"};
    ASSERT_TRUE(writeResultRecord(f.installation(), record));
    tolvarine_result result;
    ASSERT_EQ(tolvarine_read_detail(client, TOLVARINE_DETAIL_RESULT, &detail), TOLVARINE_OK);
    EXPECT_STREQ(detail.member, "") << "the record is not read again";
    ASSERT_EQ(tolvarine_read_result(client, nullptr, &result), TOLVARINE_OK);
    ASSERT_EQ(tolvarine_read_detail(client, TOLVARINE_DETAIL_RESULT, &detail), TOLVARINE_OK);
    EXPECT_EQ(detail.path_length, path.size());
    EXPECT_EQ(detail.path, path);
    EXPECT_STREQ(detail.member, "files.things.pak.sha256");

    // A caller of an older, shorter struct gets the fields that fit it, and nothing past it.
    const struct {
        std::size_t size;
        bool pathLength;
    } shorter[] = {{sizeof(std::size_t), false},
                   {offsetof(tolvarine_result_detail, path), true},
                   {offsetof(tolvarine_result_detail, path) + 10, true}};
    for (const auto& c : shorter) {
        std::memset(&detail, 'x', sizeof detail);
        detail.size = c.size;
        ASSERT_EQ(tolvarine_read_detail(client, TOLVARINE_DETAIL_RESULT, &detail), TOLVARINE_OK);
        EXPECT_EQ(detail.size, c.size);
        if (c.pathLength) {
            EXPECT_EQ(detail.path_length, path.size());
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(&detail);
        for (std::size_t i = sizeof(std::size_t); i < sizeof detail; ++i) {
            if (c.pathLength && i < offsetof(tolvarine_result_detail, path)) continue;
            ASSERT_EQ(bytes[i], i < c.size ? 0 : 'x') << c.size << " at " << i;
        }
    }
    // A newer caller's fields beyond this version's are zeroed, within its size.
    struct {
        tolvarine_result_detail known;
        unsigned char later[16];
    } newer;
    std::memset(&newer, 'x', sizeof newer);
    newer.known.size = sizeof newer;
    ASSERT_EQ(tolvarine_read_detail(client, TOLVARINE_DETAIL_RESULT, &newer.known),
              TOLVARINE_OK);
    EXPECT_STREQ(newer.known.member, "files.things.pak.sha256");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(newer.later), 16), std::string(16, '\0'));

    detail.size = sizeof(std::size_t) - 1;
    std::memset(detail.member, 'x', sizeof detail.member);
    EXPECT_EQ(tolvarine_read_detail(client, TOLVARINE_DETAIL_RESULT, &detail),
              TOLVARINE_E_ARGUMENT);
    EXPECT_STREQ(lastRefusal().subject, "detail.size");
    EXPECT_EQ(detail.member[0], 'x');
    detail.size = sizeof detail;
    EXPECT_EQ(tolvarine_read_detail(client, 2, &detail), TOLVARINE_E_ARGUMENT);
    EXPECT_STREQ(lastRefusal().subject, "record");
    EXPECT_EQ(tolvarine_read_detail(client, TOLVARINE_DETAIL_RESULT, nullptr),
              TOLVARINE_E_ARGUMENT);
    EXPECT_EQ(tolvarine_read_detail(nullptr, TOLVARINE_DETAIL_RESULT, &detail),
              TOLVARINE_E_ARGUMENT);
}

// The failed update a start found, in both forms; a path longer than the field is cut and told.
TEST_F(CInterface, TheDetailOfTheFailedUpdate) {
    const std::string path = utf8(f.root()) + "/" + std::string(5000, 'p');
    const ResultRecord failed{"apply", 5, "release-downgrade", "release.manifest.json", "",
                              std::string(testing::DefaultTransactionId), 1718006407, path,
                              "sequence"};
    ASSERT_TRUE(writeLastUpdate(f.installation(), {failed, false}));
    tolvarine_result_detail detail{};
    detail.size = sizeof detail;
    int code = -100;
    EXPECT_EQ(tolvarine_on_startup(client, &code), TOLVARINE_START_NORMAL);
    ASSERT_EQ(tolvarine_read_detail(client, TOLVARINE_DETAIL_FAILED_UPDATE, &detail),
              TOLVARINE_OK);
    EXPECT_STREQ(detail.member, "sequence");
    EXPECT_EQ(detail.path_length, path.size());
    EXPECT_EQ(std::string(detail.path), path.substr(0, sizeof detail.path - 1));
    ASSERT_EQ(tolvarine_read_detail(client, TOLVARINE_DETAIL_RESULT, &detail), TOLVARINE_OK);
    EXPECT_STREQ(detail.member, "") << "no result read";

    tolvarine::Client cxx(testing::siblingExecutable("tolvarine-helper"), f.root());
    tolvarine::ResultDetail shown;
    ASSERT_EQ(cxx.readDetail(tolvarine::DetailOf::FailedUpdate, shown), TOLVARINE_OK);
    EXPECT_EQ(shown.member, "") << "no start yet";
    EXPECT_EQ(cxx.onStartup().action, tolvarine::StartAction::Normal);
    ASSERT_EQ(cxx.readDetail(tolvarine::DetailOf::FailedUpdate, shown), TOLVARINE_OK);
    EXPECT_EQ(shown.member, "sequence");
    EXPECT_EQ(shown.path, path.substr(0, sizeof detail.path - 1));
    EXPECT_TRUE(shown.pathCut);
    tolvarine_result result;
    ASSERT_EQ(cxx.readResult(result), TOLVARINE_OK);
    ASSERT_EQ(cxx.readDetail(tolvarine::DetailOf::Result, shown), TOLVARINE_OK);
    EXPECT_EQ(shown.path, "");
    EXPECT_FALSE(shown.pathCut);
}

TEST_F(CInterface, ReadResultSaysWhetherItIsTheTransactions) {
    tolvarine_result result;
    std::memset(&result, 'x', sizeof result);
    ASSERT_EQ(tolvarine_read_result(client, nullptr, &result), TOLVARINE_OK);
    EXPECT_EQ(result.has_result, 0);
    EXPECT_STREQ(result.command, "");
    ResultRecord record{"apply", 3, "restart-path", "", "Permission denied",
                        std::string(testing::DefaultTransactionId), 1718006407, "", ""};
    record.error += std::string(600, '!');
    ASSERT_TRUE(writeResultRecord(f.installation(), record));
    const auto before = snapshot(f.root());
    ASSERT_EQ(tolvarine_read_result(client, testing::DefaultTransactionId.data(), &result),
              TOLVARINE_OK);
    EXPECT_EQ(result.has_result, 1);
    EXPECT_STREQ(result.command, "apply");
    EXPECT_EQ(result.code, TOLVARINE_PATH_REJECTED);
    EXPECT_STREQ(result.code_name, "PathRejected");
    EXPECT_STREQ(result.step, "restart-path");
    EXPECT_STREQ(result.item, "");
    EXPECT_EQ(std::string(result.error), record.error.substr(0, sizeof result.error - 1));
    EXPECT_STREQ(result.transaction_id, testing::DefaultTransactionId.data());
    EXPECT_EQ(result.time, 1718006407);
    EXPECT_EQ(result.same_transaction, 1);
    ASSERT_EQ(tolvarine_read_result(client, "0123456789abcdef0123456789abcdef", &result),
              TOLVARINE_OK);
    EXPECT_EQ(result.same_transaction, 0);
    ASSERT_EQ(tolvarine_read_result(client, nullptr, &result), TOLVARINE_OK);
    EXPECT_EQ(result.same_transaction, 0);
    EXPECT_EQ(snapshot(f.root()), before);
    testing::writeBytes(f / ".tolvarine-helper-result", "damaged\n");
    EXPECT_EQ(tolvarine_read_result(client, nullptr, &result), TOLVARINE_E_SYSTEM);
    EXPECT_EQ(result.has_result, 0);
    EXPECT_STREQ(lastRefusal().subject, "result");
    EXPECT_EQ(tolvarine_read_result(client, nullptr, nullptr), TOLVARINE_E_ARGUMENT);
}

// A message is cut to its field at a character boundary, never inside a UTF-8 sequence.
TEST_F(CInterface, ALongRefusalIsCutBetweenCharacters) {
    // After the root the path consists of one two-byte character repeated up to at least 1100
    // bytes, so the message exceeds its field and the cut falls within that run.
    std::string plan = utf8(f.root()) + "/";
    while (plan.size() < 1100) plan += "\xC3\xA9";
    plan += ".plan";
    EXPECT_EQ(tolvarine_start_apply(client, plan.c_str(), 1000, nullptr), 3);
    const tolvarine_refusal why = lastRefusal();
    const std::string message = why.message;
    // The lower bound shows that the text is cut near the end of the field and not dropped or
    // shortened further than necessary.
    EXPECT_GT(message.size(), 1000u);
    EXPECT_LT(message.size(), sizeof why.message);
    EXPECT_EQ(message.rfind("plan_path: ", 0), 0u);
    // Finds the last byte that belongs to neither half of the character; what follows is the run
    // of repeated characters. It must be of even length: 500 whole characters give 1000 bytes, and
    // half of another would make it 1001.
    const std::size_t tail = message.find_last_not_of("\xC3\xA9");
    EXPECT_EQ((message.size() - tail - 1) % 2, 0u) << "a sequence was cut";
}

// A file in the helper's place that is no program, or a helper gone since the open: the library
// says the helper did not run, and nothing under the root changes.
TEST_F(CInterface, AHelperThatCannotRunIsReportedAsSuch) {
    testing::TempDir elsewhere;
    const Path notAProgram = elsewhere / "not-a-program";
    testing::writeBytes(notAProgram, "plain text, not an executable");
    tolvarine_client* broken = nullptr;
    ASSERT_EQ(tolvarine_client_open(utf8(notAProgram).c_str(), root.c_str(), &broken),
              TOLVARINE_OK);
    const auto before = snapshot(f.root());
    const std::string plan = utf8(f.planPath());
    int code = 0;
    EXPECT_EQ(tolvarine_on_startup(broken, &code), TOLVARINE_START_FAILED);
    EXPECT_EQ(code, TOLVARINE_E_HELPER);
    EXPECT_EQ(tolvarine_confirm(broken, 42), TOLVARINE_E_HELPER);
    EXPECT_EQ(tolvarine_recover(broken), TOLVARINE_E_HELPER);
    EXPECT_EQ(tolvarine_start_apply(broken, plan.c_str(), 1000, nullptr), TOLVARINE_E_HELPER);
    testing::removeTestTree(notAProgram);
    EXPECT_EQ(tolvarine_start_apply(broken, plan.c_str(), 1000, nullptr), TOLVARINE_E_HELPER);
    EXPECT_EQ(tolvarine_on_startup(broken, &code), TOLVARINE_START_FAILED);
    EXPECT_EQ(code, TOLVARINE_E_HELPER);
    tolvarine_client_close(broken);
    EXPECT_EQ(snapshot(f.root()), before);
}

// The library's own System can be replaced only from inside it, not through a DLL's edge.
#ifndef TOLVARINE_CLIENT_THROUGH_DLL
// Throws what is no std::exception from every operation the calls reach.
class ThrowingSystem : public testing::ForwardingSystem {
public:
    Attributes queryAttributes(const Path&) override { throw Thrown{}; }
    FileInfo queryFile(const Path&) override { throw Thrown{}; }
    FinalPath finalPath(const Path&) override { throw Thrown{}; }
    Result<FileHandle> openForReading(const Path&) override { throw Thrown{}; }
    std::uint32_t currentProcessId() override { throw Thrown{}; }
    Result<std::uint32_t> startDetached(const Path&, const std::vector<NativeString>&,
                                        const Path&) override {
        throw Thrown{};
    }
    Result<std::uint32_t> runToExit(const Path&, const std::vector<NativeString>&) override {
        throw Thrown{};
    }
    Result<void> secureRandom(unsigned char*, std::size_t) override { throw Thrown{}; }

private:
    struct Thrown {};
};

TEST_F(CInterface, NothingThrownBelowLeavesTheInterface) {
    ThrowingSystem throwing;
    char id[33] = "untouched";
    tolvarine_state state;
    // Holds the fixture's client only to be non-null, so that the null below is the doing of the
    // failed open. The member client still owns the session.
    tolvarine_client* opened = client;
    // The inner function takes the System to use, which the public open has no parameter for.
    EXPECT_EQ(tolvarine::client::openClient(helper.c_str(), root.c_str(), &opened, throwing),
              TOLVARINE_E_SYSTEM);
    EXPECT_EQ(opened, nullptr);
    // Puts the throwing System into the open session. It is a local of this test, so the pointer
    // has to be set back before the test ends and TearDown closes the client. Hence the checks in
    // between are EXPECT: a failing ASSERT would return early and skip that.
    tolvarine::client::sessionOf(*client).system = &throwing;
    EXPECT_EQ(tolvarine_write_plan(client, planPath.c_str(), 41, 42, items.data(), id),
              TOLVARINE_E_SYSTEM);
    EXPECT_STREQ(id, "untouched");
    EXPECT_EQ(tolvarine_verify_plan(client, planPath.c_str()), TOLVARINE_E_SYSTEM);
    EXPECT_EQ(tolvarine_start_apply(client, planPath.c_str(), 1000, nullptr), TOLVARINE_E_SYSTEM);
    int code = 0;
    // The start reports failure through its action, and the reason arrives in the code.
    EXPECT_EQ(tolvarine_on_startup(client, &code), TOLVARINE_START_FAILED);
    EXPECT_EQ(code, TOLVARINE_E_SYSTEM);
    EXPECT_EQ(tolvarine_confirm(client, 42), TOLVARINE_E_SYSTEM);
    EXPECT_EQ(tolvarine_recover(client), TOLVARINE_E_SYSTEM);
    EXPECT_EQ(tolvarine_read_state(client, &state), TOLVARINE_E_SYSTEM);
    tolvarine::client::sessionOf(*client).system = &realSystem();
}
#endif

// Uses no fixture, as the version can be asked for without a client.
TEST(CInterfaceVersion, IsThePackagesVersionInEveryForm) {
    // Held as a std::string so that the comparisons below are by content and not by pointer.
    const std::string version = tolvarine_version();
    EXPECT_EQ(version, TOLVARINE_VERSION_TEXT);
    EXPECT_EQ(tolvarine::version(), version);
}

}  // namespace
}  // namespace tolvarine
