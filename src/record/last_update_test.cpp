/*
 * Exercises the last update record as text, as a file under a temporary root, and as the ending
 * derived from it. Two fixtures feed the cases: an apply that failed, and one that finished with
 * code 0 and was then rolled back. The refusal tests start from text the writer produced and spoil
 * one thing at a time, then parse an acceptable text to show that the spoiled part caused the
 * refusal.
 */
#include "record/last_update.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/system.h"
#include "support/files.h"

namespace tolvarine {
namespace {

using testing::TempDir;

LastUpdate failedApply() {
    return {{"apply", 5, "item-digest", "media.pak", "", "4f9a0c2e7b1d4e8fa3c65b7d9e0f1a2b",
             1718006407, "/opt/app/staged/media.pak", "files.media.pak.sha256"},
            false};
}

TEST(LastUpdate, WrittenAndReadBackSeenOrNot) {
    TempDir root;
    const Installation installation(root.path(), realSystem());
    // Nothing has been written under the fresh root yet, so the kind is Missing and not
    // Unreadable.
    EXPECT_EQ(readLastUpdate(installation).kind, ResultReading::Kind::Missing);
    // The second pass writes over the first pass's file, so it also covers replacing an existing
    // record.
    for (const bool seen : {false, true}) {
        LastUpdate update = failedApply();
        update.seen = seen;
        ASSERT_TRUE(writeLastUpdate(installation, update));
        const std::string text = testing::readBytes(root / ".tolvarine-last-update");
        EXPECT_TRUE(text.ends_with(seen ? "\nmember=files.media.pak.sha256\nseen=1\n"
                                        : "\nmember=files.media.pak.sha256\nseen=0\n"));
        const LastUpdateReading reading = readLastUpdate(installation);
        EXPECT_EQ(reading.kind, ResultReading::Kind::Read);
        EXPECT_EQ(reading.update, update);
    }
}

// A record of another command, a missing or doubled "seen", or another value is no last update.
TEST(LastUpdate, RefusesWhatIsNoLastUpdate) {
    LastUpdate other = failedApply();
    other.record.command = "confirm";
    const std::string good = lastUpdateText(failedApply());
    // Cut just before "seen=", so the line feed of the preceding line stays and the cases below
    // can append a whole line of their own.
    const std::string withoutSeen = good.substr(0, good.find("seen="));
    const std::string cases[] = {lastUpdateText(other), withoutSeen, good + "seen=1\n",
                                 withoutSeen + "seen=yes\n", withoutSeen + "seen=\n"};
    for (const std::string& bytes : cases) {
        LastUpdate read;
        EXPECT_FALSE(parseLastUpdate(bytes, read)) << bytes;
    }
    LastUpdate read;
    EXPECT_TRUE(parseLastUpdate(good, read));
}

TEST(LastUpdate, AnUnreadableRecordIsToldApart) {
    TempDir root;
    const Installation installation(root.path(), realSystem());
    testing::writeBytes(root / ".tolvarine-last-update", "not a record");
    EXPECT_EQ(readLastUpdate(installation).kind, ResultReading::Kind::Unreadable);
    // An unreadable record does not block the next write, which replaces it whole.
    ASSERT_TRUE(writeLastUpdate(installation, failedApply()));
    EXPECT_EQ(readLastUpdate(installation).kind, ResultReading::Kind::Read);
}

// A rolled-back update: the apply's own record stays, the rollback's keys follow it.
LastUpdate rolledBackApply() {
    LastUpdate update = failedApply();
    // Code 0 makes the apply a success by itself, so a failure reported for this fixture can come
    // only from the rollback. The item, path and member stay set, which lets the ending test see
    // that they are left out.
    update.record.code = 0;
    update.record.step = "done";
    update.rolledBack = RolledBack{"prepare-boot", 7, "reentrant-boot", 42};
    return update;
}

TEST(LastUpdate, TheRollbackIsWrittenAndReadBackBesideTheApply) {
    TempDir root;
    const Installation installation(root.path(), realSystem());
    const LastUpdate update = rolledBackApply();
    ASSERT_TRUE(writeLastUpdate(installation, update));
    const std::string text = testing::readBytes(root / ".tolvarine-last-update");
    EXPECT_TRUE(text.ends_with("\nrolledBackBy=prepare-boot\nrolledBackCode=7\n"
                               "rolledBackStep=reentrant-boot\nrolledBackSequence=42\nseen=0\n"))
        << text;
    EXPECT_EQ(readLastUpdate(installation).update, update);
    // A reader that knows only the result record still reads the apply's own.
    ResultRecord apply;
    // The result record's parser accepts the text with the rollback and seen lines in it.
    ASSERT_TRUE(parseResultRecord(text, apply));
    EXPECT_EQ(apply, update.record);
}

// The ending told to the application: the rollback's command, code and step, the apply's
// transaction and time; without a rollback, the apply's record as it is.
TEST(LastUpdate, TheEndingIsTheRollbackWhenThereWasOne) {
    const LastUpdate rolled = rolledBackApply();
    EXPECT_EQ(endingOf(rolled),
              (ResultRecord{"prepare-boot", 7, "reentrant-boot", "", "",
                            rolled.record.transactionId, rolled.record.time, "", ""}));
    EXPECT_TRUE(endedInFailure(rolled));
    LastUpdate recovered = rolled;
    // The rollback itself succeeded with code 0, yet the update still counts as failed because its
    // release is gone.
    recovered.rolledBack = RolledBack{"recover", 0, "done", 42};
    EXPECT_TRUE(endedInFailure(recovered));
    EXPECT_EQ(endingOf(failedApply()), failedApply().record);
    EXPECT_TRUE(endedInFailure(failedApply()));
    // Same apply with the rollback removed: code 0 now decides, and the update counts as
    // installed.
    LastUpdate installed = rolled;
    installed.rolledBack.reset();
    EXPECT_EQ(endingOf(installed), installed.record);
    EXPECT_FALSE(endedInFailure(installed));
}

// The rollback's keys are all there once or not at all, each of its form; a key of a later
// version is skipped.
TEST(LastUpdate, RefusesABrokenRollback) {
    const std::string good = lastUpdateText(rolledBackApply());
    // Edits a copy of the good text at the first match. `from` must occur in it, since
    // std::string::replace throws when given npos as the position.
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // In order: a key missing, a key twice, a signed code, a code that fits 64 bits but exceeds an
    // int's 2147483647, a sequence with a letter, an empty command word, and a step with capitals
    // and a space.
    const std::string cases[] = {
        replaced("rolledBackStep=reentrant-boot\n", ""),
        replaced("rolledBackCode=7\n", "rolledBackCode=7\nrolledBackCode=7\n"),
        replaced("rolledBackCode=7", "rolledBackCode=-7"),
        replaced("rolledBackCode=7", "rolledBackCode=99999999999"),
        replaced("rolledBackSequence=42", "rolledBackSequence=4x"),
        replaced("rolledBackBy=prepare-boot", "rolledBackBy="),
        replaced("rolledBackStep=reentrant-boot", "rolledBackStep=Reentrant Boot"),
    };
    for (const std::string& bytes : cases) {
        LastUpdate read;
        EXPECT_FALSE(parseLastUpdate(bytes, read)) << bytes;
    }
    LastUpdate read;
    // "rolledBackLater" shares a prefix with the four known keys but matches none, so the parsed
    // value equals the fixture.
    ASSERT_TRUE(parseLastUpdate(replaced("seen=0", "rolledBackLater=x\nseen=0"), read));
    EXPECT_EQ(read, rolledBackApply());
}

}  // namespace
}  // namespace tolvarine
