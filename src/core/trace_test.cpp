#include "core/trace.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"

namespace tolvarine {
namespace {

using testing::TempDir;

TEST(AppendTrace, CreatesThenAppendsWithCrLfLineEnds) {
    TempDir root;
    appendTrace(root.path(), "first");
    EXPECT_EQ(testing::readBytes(root / ".tolvarine-helper-trace.log"), "first\r\n");
    appendTrace(root.path(), "two\nlines");
    appendTrace(root.path(), "");
    EXPECT_EQ(testing::readBytes(root / ".tolvarine-helper-trace.log"),
              "first\r\ntwo\r\nlines\r\n\r\n");
}

TEST(AppendTrace, MissingRootCreatesNothing) {
    TempDir dir;
    const Path missing = dir / "missing";
    appendTrace(missing, "dropped");
    EXPECT_FALSE(testing::exists(missing));
}

TEST(AppendTrace, ATraceFileThatCannotBeOpenedDropsTheLine) {
    TempDir root;
    testing::makeDirectories(root / ".tolvarine-helper-trace.log");
    appendTrace(root.path(), "dropped");
    EXPECT_EQ(testing::readBytes(root / ".tolvarine-helper-trace.log"), "");
    EXPECT_TRUE(testing::exists(root / ".tolvarine-helper-trace.log"));
}

TEST(AppendTrace, ReadOnlyTraceFileDropsTheLine) {
    TempDir root;
    const Path trace = root / ".tolvarine-helper-trace.log";
    testing::writeBytes(trace, "kept\r\n");
    if (!testing::setWriteProtected(trace, true)) GTEST_SKIP() << "no file can be made read-only";
    appendTrace(root.path(), "dropped");
    const std::string content = testing::readBytes(trace);
    EXPECT_TRUE(testing::setWriteProtected(trace, false));
    EXPECT_EQ(content, "kept\r\n");
}

}  // namespace
}  // namespace tolvarine
