#include "core/trace.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"

namespace tolvarine {
namespace {

using testing::TempDir;

TEST(AppendTrace, CreatesThenAppendsWithCrLfLineEnds) {
    TempDir root;
    appendTrace(Installation(root.path(), realSystem()), "first");
    EXPECT_EQ(testing::readBytes(root / ".tolvarine-helper-trace.log"), "first\r\n");
    appendTrace(Installation(root.path(), realSystem()), "two\nlines");
    appendTrace(Installation(root.path(), realSystem()), "");
    EXPECT_EQ(testing::readBytes(root / ".tolvarine-helper-trace.log"),
              "first\r\ntwo\r\nlines\r\n\r\n");
}

TEST(AppendTrace, MissingRootCreatesNothing) {
    TempDir dir;
    const Path missing = dir / "missing";
    appendTrace(Installation(missing, realSystem()), "dropped");
    EXPECT_FALSE(testing::exists(missing));
}

TEST(AppendTrace, ATraceFileThatCannotBeOpenedDropsTheLine) {
    TempDir root;
    testing::makeDirectories(root / ".tolvarine-helper-trace.log");
    appendTrace(Installation(root.path(), realSystem()), "dropped");
    EXPECT_EQ(testing::readBytes(root / ".tolvarine-helper-trace.log"), "");
    EXPECT_TRUE(testing::exists(root / ".tolvarine-helper-trace.log"));
}

TEST(AppendTrace, ReadOnlyTraceFileDropsTheLine) {
    TempDir root;
    const Path trace = root / ".tolvarine-helper-trace.log";
    testing::writeBytes(trace, "kept\r\n");
    if (!testing::setWriteProtected(trace, true)) GTEST_SKIP() << "no file can be made read-only";
    appendTrace(Installation(root.path(), realSystem()), "dropped");
    const std::string content = testing::readBytes(trace);
    EXPECT_TRUE(testing::setWriteProtected(trace, false));
    EXPECT_EQ(content, "kept\r\n");
}

}  // namespace
}  // namespace tolvarine
