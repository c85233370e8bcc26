// Paths too long for the system to resolve, run as the real executables: refused as such, never
// as lying outside the root.
#include <gtest/gtest.h>

#include <string>

#include "platform/path_text.h"
#include "platform/system.h"
#include "record/result_record.h"
#include "support/files.h"
#include "support/long_paths.h"
#include "support/release_fixture.h"

namespace tolvarine {
namespace {

using testing::native;

bool limited() {
    return !NativePathText::isAbsolute(pathFromAscii("C:\\x")) || testing::runningUnderWine();
}

// Linux past PATH_MAX, Wine past about 263 characters; real Windows resolves the plan path and
// reads it (a plan of one byte is no plan: 5).
TEST(LongPathApply, APlanPathTooLongToResolveIsRefusedAsUnresolvable) {
    const testing::TempDir dir;
    const testing::LongTree tree = testing::makeLongTree(dir.path());
    ASSERT_FALSE(tree.root.empty());
    const Path plan = joinPath(tree.deep, pathFromAscii("update.plan"));
    ASSERT_TRUE(testing::writeThroughSystem(plan, "x"));
    const int code = testing::runHelper(
        {native("apply"), native("--root"), tree.root, native("--plan"), plan,
         native("--wait-pid"), native(std::to_string(testing::UnusedPid)),
         native("--timeout-ms"), native("1000")});
    const ResultReading record = readResultRecord(Installation(tree.root, realSystem()));
    ASSERT_EQ(record.kind, ResultReading::Kind::Read);
    if (!limited()) {
        EXPECT_EQ(code, 5);
        return;
    }
    EXPECT_EQ(code, 3);
    EXPECT_EQ(record.record.step, "path-unresolvable");
    EXPECT_EQ(record.record.path, nativeToUtf8(plan));
}

// Under Wine a root of 240 characters leaves the staged files past the final-path query's limit:
// once refused as outside the root, now as unresolvable, the old release untouched. Linux and
// real Windows install it.
TEST(LongPathApply, ARootOf240CharactersInstallsOrIsRefusedAsUnresolvable) {
    testing::ReleaseFixture f(testing::DefaultTransactionId, 240);
    ASSERT_GE(f.root().size(), 240u);
    const int code = testing::runHelper(
        {native("apply"), native("--root"), f.root(), native("--plan"), f.planPath(),
         native("--wait-pid"), native(std::to_string(testing::UnusedPid)),
         native("--timeout-ms"), native("1000")});
    const ResultReading record = readResultRecord(f.installation());
    ASSERT_EQ(record.kind, ResultReading::Kind::Read);
    if (!testing::runningUnderWine()) {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(record.record.step, "done");
        return;
    }
    EXPECT_EQ(code, 5);
    EXPECT_EQ(record.record.step, "path-unresolvable");
    EXPECT_FALSE(record.record.item.empty());
    EXPECT_FALSE(testing::exists(f.installation().journalPath()));
}

}  // namespace
}  // namespace tolvarine
