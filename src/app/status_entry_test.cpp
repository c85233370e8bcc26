/*
 * Runs the status tool's whole entry, from the word array to the process's standard streams, which
 * GoogleTest captures. One test checks which stream receives the report and which the usage text;
 * the other throws std::bad_alloc from below and expects the entry to turn it into an exit code.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "app/entries.h"
#include "platform/program.h"
#include "support/entry_words.h"
#include "support/files.h"
#include "support/forwarding_system.h"

namespace tolvarine {
namespace {

using testing::native;

int runStatus(std::vector<NativeString> words) {
    return testing::callEntry(statusEntry, "tolvarine-status", std::move(words));
}

TEST(StatusEntry, TheReportGoesToStandardOutputAndTheUsageToStandardError) {
    testing::TempDir dir;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(runStatus({native("--json"), native("--root"), dir.path()}), 0);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    // A bare directory is an accepted root without a journal, so the report says "none" and the
    // exit code is 0.
    EXPECT_NE(out.find("\"journal\":\"none\""), std::string::npos) << out;
    EXPECT_EQ(err, "");

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(runStatus({native("--root")}), 2);
    out = ::testing::internal::GetCapturedStdout();
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err,
              "usage: tolvarine-status --root DIR [--json | --set-journal-aside] | --version\n");
}

// Fails when a file is opened for reading and forwards the rest, so the root checks can pass
// before memory runs out.
class Exhausted : public testing::ForwardingSystem {
public:
    Result<FileHandle> openForReading(const Path&) override { throw std::bad_alloc(); }
};

TEST(StatusEntry, AnAllocationFailureAnswersOneAndWritesNothing) {
    testing::TempDir dir;
    Exhausted exhausted;
    ::testing::internal::CaptureStdout();
    // The exception leaves statusCommand before writeStandardStreams is reached, so no part of a
    // report is printed. The answer 1 is no value of ExitCode, which keeps it apart from the
    // states and refusals.
    EXPECT_EQ(testing::callEntry(
                  [&](int count, const NativeChar* const* words) {
                      return statusEntryOver(exhausted, count, words);
                  },
                  "tolvarine-status", {native("--root"), dir.path()}),
              1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace tolvarine
