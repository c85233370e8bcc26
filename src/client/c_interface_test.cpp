// The C interface as an application calls it: refusals, the plan it writes, the state it reads.
#include "tolvarine/client.h"
#include "tolvarine/client.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "core/version.h"
#include "record/journal.h"
#include "record/record_reader.h"
#include "support/files.h"
#include "support/forwarding_system.h"
#include "support/release_fixture.h"

namespace tolvarine {
namespace {

using testing::ReleaseFixture;

std::string utf8(const Path& path) { return nativeToUtf8(path); }

// Every file under the root with its bytes: what "nothing written" is compared on.
std::map<Path, std::string> snapshot(const Path& root) {
    std::map<Path, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        files[entry.path().native()] =
            entry.is_regular_file() ? testing::readBytes(entry.path().native()) : "<dir>";
    return files;
}

class CInterface : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tolvarine_client_open(helper.c_str(), root.c_str(), &client), TOLVARINE_OK);
        for (std::size_t i = 0; i < items.size(); ++i) {
            const PlanItem& item = f.plan().items[i];
            items[i] = {item.name.c_str(), item.stagedPath.c_str(), item.sha256.c_str(),
                        item.size};
        }
    }
    void TearDown() override { tolvarine_client_close(client); }

    ReleaseFixture f;
    std::string helper = utf8(testing::siblingExecutable("tolvarine-helper"));
    std::string root = utf8(f.root());
    std::string planPath = utf8(f / "library.plan");
    tolvarine_client* client = nullptr;
    std::array<tolvarine_item, TOLVARINE_ITEM_COUNT> items{};
};

TEST_F(CInterface, OpenRefusesNullRelativeAndMissingPaths) {
    const std::string missing = utf8(f / "no-such-helper");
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
        tolvarine_client* opened = reinterpret_cast<tolvarine_client*>(&items);
        EXPECT_EQ(tolvarine_client_open(c.helper, c.root, &opened), c.code) << c.what;
        EXPECT_EQ(opened, nullptr) << c.what;
    }
    EXPECT_EQ(tolvarine_client_open(helper.c_str(), root.c_str(), nullptr), TOLVARINE_E_ARGUMENT);
}

TEST_F(CInterface, WritePlanRefusesBadInputAndWritesNothing) {
    const std::string upper(64, 'A'), shortDigest(63, 'a');
    const std::string outside = utf8(testing::TempDir().path()) + "/update.plan";
    const std::string journal = utf8(journalPath(f.root()));
    using Change =
        std::function<void(tolvarine_item*, std::string&, std::uint64_t&, std::uint64_t&)>;
    const struct {
        const char* what;
        Change change;
    } cases[] = {
        {"null name", [](auto* it, auto&, auto&, auto&) { it[2].name = nullptr; }},
        {"null staged path", [](auto* it, auto&, auto&, auto&) { it[0].staged_path = nullptr; }},
        {"null digest", [](auto* it, auto&, auto&, auto&) { it[4].sha256 = nullptr; }},
        {"items out of order", [](auto* it, auto&, auto&, auto&) { std::swap(it[0], it[1]); }},
        {"upper-case digest", [&](auto* it, auto&, auto&, auto&) { it[1].sha256 = upper.c_str(); }},
        {"short digest",
         [&](auto* it, auto&, auto&, auto&) { it[1].sha256 = shortDigest.c_str(); }},
        {"zero size", [](auto* it, auto&, auto&, auto&) { it[3].size = 0; }},
        {"staged path outside the root",
         [](auto* it, auto&, auto&, auto&) { it[0].staged_path = "../elsewhere/core.pak"; }},
        {"absolute staged path",
         [](auto* it, auto&, auto&, auto&) { it[0].staged_path = "/tmp/core.pak"; }},
        {"field separator in a staged path",
         [](auto* it, auto&, auto&, auto&) { it[0].staged_path = "staging/a|b"; }},
        {"line break in a name", [](auto* it, auto&, auto&, auto&) { it[0].name = "core.pak\n"; }},
        {"next equal to previous", [](auto*, auto&, auto& p, auto& n) { n = p; }},
        {"next below previous", [](auto*, auto&, auto& p, auto& n) { n = p - 1; }},
        {"relative plan path", [](auto*, auto& path, auto&, auto&) { path = "update.plan"; }},
        {"plan outside the root", [&](auto*, auto& path, auto&, auto&) { path = outside; }},
        {"plan over the journal", [&](auto*, auto& path, auto&, auto&) { path = journal; }},
    };
    const auto before = snapshot(f.root());
    for (const auto& c : cases) {
        auto changed = items;
        std::string path = planPath;
        std::uint64_t previous = 41, next = 42;
        c.change(changed.data(), path, previous, next);
        char id[33] = "untouched";
        EXPECT_EQ(tolvarine_write_plan(client, path.c_str(), previous, next, changed.data(), id),
                  TOLVARINE_E_ARGUMENT)
            << c.what;
        EXPECT_STREQ(id, "untouched") << c.what;
        EXPECT_EQ(snapshot(f.root()), before) << c.what;
    }
    char id[33];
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
    Plan expected = f.plan();
    expected.transactionId = id;
    const std::string written = testing::readBytes(f / "library.plan");
    EXPECT_EQ(written, testing::planFileText(expected));
    Plan read;
    ASSERT_TRUE(parsePlan(f / "library.plan", read, ParseMode::PlanFile));
    EXPECT_EQ(read, expected);
    EXPECT_FALSE(testing::exists(f / "library.plan.tmp"));
}

TEST_F(CInterface, VerifyPlanMakesApplysChecks) {
    char id[33];
    ASSERT_EQ(tolvarine_write_plan(client, planPath.c_str(), 41, 42, items.data(), id),
              TOLVARINE_OK);
    EXPECT_EQ(tolvarine_verify_plan(client, planPath.c_str()), TOLVARINE_OK);
    // A download cut short: the size no longer matches.
    testing::writeBytes(f.stagedPath(2), "short");
    EXPECT_EQ(tolvarine_verify_plan(client, planPath.c_str()), 5);
    EXPECT_EQ(tolvarine_verify_plan(client, utf8(f / "missing.plan").c_str()), 3);
    EXPECT_EQ(tolvarine_verify_plan(client, "library.plan"), TOLVARINE_E_ARGUMENT);
    EXPECT_EQ(tolvarine_verify_plan(client, nullptr), TOLVARINE_E_ARGUMENT);
    EXPECT_EQ(tolvarine_verify_plan(nullptr, planPath.c_str()), TOLVARINE_E_ARGUMENT);
}

TEST_F(CInterface, ReadStateAtEachPhase) {
    tolvarine_state state;
    ASSERT_EQ(tolvarine_read_state(client, &state), TOLVARINE_OK);
    EXPECT_EQ(state.has_journal, 0);
    EXPECT_STREQ(state.phase, "");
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
    f.plan().bootPid = 5128;
    f.plan().bootCreated = 1;
    f.plan().bootDeadline = 1718006527;
    f.plan().bootImage = "/app/bin/app";
    f.writeJournal(phase::BootAttemptActive);
    const std::string journal = f.journal();
    ASSERT_EQ(tolvarine_read_state(client, &state), TOLVARINE_OK);
    EXPECT_STREQ(state.phase, "boot_attempt_active");
    EXPECT_EQ(state.boot_deadline, 1718006527u);
    EXPECT_EQ(f.journal(), journal);
    testing::writeBytes(journalPath(f.root()), "not a journal\n");
    EXPECT_EQ(tolvarine_read_state(client, &state), 10);
    EXPECT_EQ(state.has_journal, 1);
    EXPECT_EQ(tolvarine_read_state(client, nullptr), TOLVARINE_E_ARGUMENT);
}

// A phase word longer than the field is cut, never written past it.
TEST_F(CInterface, ReadStateCutsALongPhaseWord) {
    f.writeJournal(std::string(40, 'p'));
    tolvarine_state state;
    ASSERT_EQ(tolvarine_read_state(client, &state), TOLVARINE_OK);
    EXPECT_EQ(std::string(state.phase), std::string(31, 'p'));
}

TEST_F(CInterface, StartUpWithoutJournalIsNormal) {
    int code = -100;
    EXPECT_EQ(tolvarine_on_startup(client, &code), TOLVARINE_START_NORMAL);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(testing::exists(journalPath(f.root())));
    EXPECT_EQ(tolvarine_recover(client), 0);
    EXPECT_EQ(tolvarine_confirm(client, 42), 8);
    EXPECT_EQ(tolvarine_on_startup(nullptr, &code), TOLVARINE_START_FAILED);
    EXPECT_EQ(code, TOLVARINE_E_ARGUMENT);
    EXPECT_EQ(tolvarine_on_startup(client, nullptr), TOLVARINE_START_FAILED);
    EXPECT_EQ(tolvarine_confirm(nullptr, 42), TOLVARINE_E_ARGUMENT);
    EXPECT_EQ(tolvarine_recover(nullptr), TOLVARINE_E_ARGUMENT);
}

TEST_F(CInterface, StartApplyRefusesBadArgumentsBeforeStartingAnything) {
    const std::string restart = utf8(f / "app");
    EXPECT_EQ(tolvarine_start_apply(nullptr, planPath.c_str(), 1000, nullptr),
              TOLVARINE_E_ARGUMENT);
    EXPECT_EQ(tolvarine_start_apply(client, nullptr, 1000, nullptr), TOLVARINE_E_ARGUMENT);
    EXPECT_EQ(tolvarine_start_apply(client, "update.plan", 1000, nullptr), TOLVARINE_E_ARGUMENT);
    EXPECT_EQ(tolvarine_start_apply(client, planPath.c_str(), 0, nullptr), TOLVARINE_E_ARGUMENT);
    EXPECT_EQ(tolvarine_start_apply(client, planPath.c_str(), 300001, nullptr),
              TOLVARINE_E_ARGUMENT);
    EXPECT_EQ(tolvarine_start_apply(client, planPath.c_str(), 1000, "app"), TOLVARINE_E_ARGUMENT);
    EXPECT_FALSE(testing::exists(f / ".tolvarine-helper-trace.log"));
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
    bool openForReading(const Path&, FileHandle&) override { throw Thrown{}; }
    std::uint32_t currentProcessId() override { throw Thrown{}; }
    StartResult startDetached(const Path&, const std::vector<NativeString>&,
                              const Path&) override {
        throw Thrown{};
    }
    bool runToExit(const Path&, const std::vector<NativeString>&, std::uint32_t&) override {
        throw Thrown{};
    }
    bool secureRandom(unsigned char*, std::size_t) override { throw Thrown{}; }

private:
    struct Thrown {};
};

TEST_F(CInterface, NothingThrownBelowLeavesTheInterface) {
    ThrowingSystem throwing;
    ScopedSystem scope(throwing);
    char id[33] = "untouched";
    tolvarine_state state;
    tolvarine_client* opened = client;
    EXPECT_EQ(tolvarine_client_open(helper.c_str(), root.c_str(), &opened), TOLVARINE_E_SYSTEM);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(tolvarine_write_plan(client, planPath.c_str(), 41, 42, items.data(), id),
              TOLVARINE_E_SYSTEM);
    EXPECT_STREQ(id, "untouched");
    EXPECT_EQ(tolvarine_verify_plan(client, planPath.c_str()), TOLVARINE_E_SYSTEM);
    EXPECT_EQ(tolvarine_start_apply(client, planPath.c_str(), 1000, nullptr), TOLVARINE_E_SYSTEM);
    int code = 0;
    EXPECT_EQ(tolvarine_on_startup(client, &code), TOLVARINE_START_FAILED);
    EXPECT_EQ(code, TOLVARINE_E_SYSTEM);
    EXPECT_EQ(tolvarine_confirm(client, 42), TOLVARINE_E_SYSTEM);
    EXPECT_EQ(tolvarine_recover(client), TOLVARINE_E_SYSTEM);
    EXPECT_EQ(tolvarine_read_state(client, &state), TOLVARINE_E_SYSTEM);
}
#endif

TEST(CInterfaceVersion, IsThePackagesVersionInEveryForm) {
    const std::string version = tolvarine_version();
    EXPECT_EQ(version, TOLVARINE_VERSION_TEXT);
    EXPECT_EQ(tolvarine::version(), version);
}

}  // namespace
}  // namespace tolvarine
