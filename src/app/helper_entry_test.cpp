#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/program.h"
#include "support/entry_words.h"
#include "support/files.h"

namespace tolvarine {
namespace {

using testing::native;

int runHelper(std::vector<NativeString> words) {
    return testing::callEntry(helperEntry, "tolvarine-helper", std::move(words));
}

TEST(HelperEntry, UsageErrorsTouchNoFile) {
    testing::TempDir dir;
    EXPECT_EQ(runHelper({}), 2);
    EXPECT_EQ(runHelper({native("recover"), native("--root")}), 2);
    EXPECT_EQ(runHelper({native("recover"), native("--root"), dir.path(), native("--pid"),
                         native("1")}),
              2);
    EXPECT_FALSE(testing::exists(dir / ".tolvarine-helper-trace.log"));
}

TEST(HelperEntry, ATraceLogThatCannotBeWrittenChangesNoExitCode) {
    testing::TempDir dir;
    testing::makeDirectories(dir / ".tolvarine-helper-trace.log");
    EXPECT_EQ(runHelper({native("recover"), native("--root"), dir.path()}), 0);
}

}  // namespace
}  // namespace tolvarine
