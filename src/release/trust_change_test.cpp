/*
 * Exercises the trust change a signed release brings, against real files of a fixture
 * installation. A pending store is written beside a journal in a chosen phase, then settled, and
 * the tests look at which store is in place and whether the pending file is still there. Key 0
 * stands for the installed store and key 1 for the pending one, so a comparison tells which of
 * them won. The later tests cover the check that comes before any change: it passes when nothing
 * is trusted, and otherwise refuses with one trace line.
 */
#include "release/trust_change.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "core/command.h"
#include "support/forwarding_system.h"
#include "support/signed_release.h"

namespace tolvarine {
namespace {

using testing::ReleaseFixture;

// A store of the test product with a single key; its retired ids stay at their default, so two
// stores compare equal when key and sequence agree.
TrustStore storeOf(std::size_t key, std::optional<std::uint64_t> confirmed) {
    return TrustStore{std::string(testing::TestProduct), {testing::testKeyPair(key).publicKeyDer},
                      confirmed};
}

// A pending store settles by the journal beside it: put in place only for the confirmed
// transaction it belongs to, kept while one is in flight, removed otherwise.
TEST(TrustChange, APendingStoreSettlesByTheJournalBesideIt) {
    // A row with neither `installed` nor `kept` expects the pending store to be deleted. Sequence
    // 42 matches the fixture journal's nextSequence, so 43 beside "confirmed" belongs to another
    // transaction and is removed.
    const struct {
        const char* phase;  // none: no journal
        std::uint64_t pendingSequence;
        bool leaves;
        bool installed;
        bool kept;
    } cases[] = {
        {"confirmed", 42, true, true, false},
        {"confirmed", 43, true, false, false},
        {"rolled_back", 42, true, false, false},
        {nullptr, 42, true, false, false},
        {"awaiting_boot_ok", 42, false, false, true},
        {"prepared", 42, false, false, true},
    };
    for (const auto& c : cases) {
        ReleaseFixture f;
        testing::writeStore(f, {testing::testKeyPair(0).publicKeyDer}, 41);
        if (c.phase) f.writeJournal(c.phase);
        const TrustStore pending = storeOf(1, c.pendingSequence);
        // ASSERT, because without a pending file the expectations below would say nothing about
        // settling.
        ASSERT_TRUE(writePendingTrust(f.installation(), pending).ok());
        const std::string name = c.phase ? c.phase : "no journal";
        // Asked before settling, which may rename or delete the very file this looks for.
        EXPECT_EQ(leavesTrustChange(f.installation(), readJournal(f.installation())), c.leaves)
            << name;
        settleTrustChange(f.installation(), command::Recover);
        EXPECT_EQ(testing::storeNow(f), c.installed ? pending : storeOf(0, 41)) << name;
        EXPECT_EQ(testing::exists(f.installation().pendingTrustPath()), c.kept) << name;
    }
}

// A pending store whose reading ends early, with no error, before its last lines: the reading
// may be of the confirmed release's store cut short, so it is left for the next command, which
// reads it whole and puts it in place.
TEST(TrustChange, APendingStoreThatReadsShortBesideConfirmedIsLeftInPlace) {
    // Ends the reading of one file after `limit` bytes without reporting an error. queryFile is
    // not overridden, so the size it gives no longer matches the bytes read, which is how
    // pendingFor notices.
    struct ShortReading : testing::ForwardingSystem {
        Path file;
        std::size_t limit = 0;
        std::optional<FileHandle> opened;
        std::size_t delivered = 0;
        Result<FileHandle> openForReading(const Path& p) override {
            Result<FileHandle> done = ForwardingSystem::openForReading(p);
            if (done && p == file) opened = *done;
            return done;
        }
        Result<std::size_t> readFile(FileHandle f, unsigned char* b, std::size_t c) override {
            // While `opened` is empty it equals no handle, so reads of the journal and other files
            // pass through untouched.
            if (f != opened) return ForwardingSystem::readFile(f, b, c);
            // With a limit of 100 and 60 bytes delivered, a request for 64 is cut to 40, and the
            // next one to 0.
            const std::size_t most = std::min(c, limit - delivered);
            Result<std::size_t> got = ForwardingSystem::readFile(f, b, most);
            if (got) delivered += *got;
            return got;
        }
    } shortReading;
    ReleaseFixture f;
    testing::writeStore(f, {testing::testKeyPair(0).publicKeyDer}, 41);
    f.writeJournal("confirmed");
    const TrustStore pending = storeOf(1, 42);
    ASSERT_TRUE(writePendingTrust(f.installation(), pending).ok());
    const Path pendingPath = f.installation().pendingTrustPath();
    const std::string text = testing::readBytes(pendingPath);
    shortReading.file = pendingPath;
    // Cut here, the text has lost its sequence. Were the rest taken as a whole store, it would not
    // match the journal's 42 and the confirmed release's keys would be deleted as foreign.
    shortReading.limit = text.find("confirmedSequence=");
    settleTrustChange(f.installation(shortReading), command::Recover);
    // Proves the cut reading took place; otherwise an untouched pending file could mean it was
    // never opened.
    EXPECT_GT(shortReading.delivered, 0u);
    EXPECT_EQ(testing::storeNow(f), storeOf(0, 41));
    EXPECT_EQ(testing::readBytes(pendingPath), text);
    settleTrustChange(f.installation(), command::Recover);
    EXPECT_EQ(testing::storeNow(f), pending);
    EXPECT_FALSE(testing::exists(pendingPath));
}

TEST(TrustChange, NoPendingStoreLeavesNothingToDo) {
    ReleaseFixture f;
    f.writeJournal("confirmed");
    EXPECT_FALSE(leavesTrustChange(f.installation(), readJournal(f.installation())));
    // Returns before reading the journal, so even a "confirmed" one must not create a trust store.
    settleTrustChange(f.installation(), command::Recover);
    EXPECT_FALSE(testing::exists(f.installation().trustPath()));
}

TEST(TrustChange, UncheckedReleasesPassWithNoStoreToBe) {
    ReleaseFixture f;
    // Starts with a value, to show that the call clears what an earlier one left.
    std::optional<TrustStore> confirmed = TrustStore{};
    // No store and no built-in key: the answer comes before the empty manifest and signature are
    // looked at.
    EXPECT_TRUE(acceptSignedRelease(f.installation(), f.plan(), "", "", confirmed, {}).ok());
    EXPECT_FALSE(confirmed);
    EXPECT_TRUE(writePendingTrust(f.installation(), confirmed).ok());
    EXPECT_FALSE(testing::exists(f.installation().pendingTrustPath()));
}

TEST(TrustChange, ARefusalIsTracedAndChangesNothing) {
    ReleaseFixture f;
    testing::writeStore(f, {testing::testKeyPair(0).publicKeyDer});
    const std::string manifest = testing::manifestFor(f);
    // A well-formed signature over the right bytes by a key the store lacks, hence "invalid" and
    // not "malformed".
    const std::string signature = testing::signedBy(testing::testKeyPair(1).privateKey, manifest);
    std::optional<TrustStore> confirmed;
    const Outcome outcome =
        acceptSignedRelease(f.installation(), f.plan(), manifest, signature, confirmed, {});
    EXPECT_EQ(outcome.code, ExitCode::VerifyFailed);
    EXPECT_EQ(outcome.step, Step::ReleaseSignature);
    EXPECT_EQ(outcome.item, "release.manifest.sig");
    EXPECT_FALSE(confirmed);
    EXPECT_EQ(f.traceLines(),
              std::vector<std::string>{"apply: release signature refused, verdict=invalid"});
}

TEST(TrustChange, ACorruptStoreIsTracedWithItsFaultAndLine) {
    ReleaseFixture f;
    testing::writeBytes(f.installation().trustPath(), "product=p\nsomething\n");
    std::optional<TrustStore> confirmed;
    const Outcome outcome = acceptSignedRelease(f.installation(), f.plan(), "", "", confirmed, {});
    EXPECT_EQ(outcome.step, Step::TrustStore);
    EXPECT_EQ(f.traceLines(),
              std::vector<std::string>{"apply: trust store refused, fault=unknown-line line=2"});
}

}  // namespace
}  // namespace tolvarine
