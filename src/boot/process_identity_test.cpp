/*
 * Checks queryProcessIdentity first against the real system, with the test's own process and a
 * child that has ended, then against a fake with a fixed answer. The real calls show that the
 * identity is stable and that an ended process stops having one; the fake reaches partial answers
 * that a real process cannot be made to give on demand. Outputs often start with marker values
 * such as 77 and "keep", so that an untouched output can be told from a written one.
 */
#include "boot/process_identity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/system.h"
#include "support/files.h"
#include "support/forwarding_system.h"

namespace tolvarine {
namespace {

using testing::ForwardingSystem;
using testing::TempDir;

// The file name of the running test program, as the identity query reports it.
std::string ownFileName() {
    const std::string self = nativeToUtf8(testing::siblingExecutable("tests_boot"));
    // Cuts after the last separator of either kind. Without one, npos + 1 wraps to 0 and the whole
    // text is returned.
    return self.substr(self.find_last_of("/\\") + 1);
}

TEST(ProcessIdentity, TheCallingProcessIsItself) {
    const std::uint32_t self = realSystem().currentProcessId();
    std::uint64_t created = 0;
    std::string image;
    ASSERT_TRUE(queryProcessIdentity(realSystem(), self, created, image));
    EXPECT_NE(created, 0u);
    const std::string name = ownFileName();
    ASSERT_GE(image.size(), name.size());
    EXPECT_EQ(image.substr(image.size() - name.size()), name);
    EXPECT_GT(image.size(), name.size()) << "a full path, not a bare name";

    // Starts at 1 and not 0, so that a query that wrote nothing would not pass by accident. The
    // two answers must be equal because a later start recognises the armed process by comparing
    // both values with the journal.
    std::uint64_t createdAgain = 1;
    std::string imageAgain;
    ASSERT_TRUE(queryProcessIdentity(realSystem(), self, createdAgain, imageAgain));
    EXPECT_EQ(createdAgain, created);
    EXPECT_EQ(imageAgain, image);
}

TEST(ProcessIdentity, OnlyTheLow32BitsOfTheIdCount) {
    const std::uint64_t self = realSystem().currentProcessId();
    std::uint64_t created = 0, createdHigh = 0;
    std::string image, imageHigh;
    ASSERT_TRUE(queryProcessIdentity(realSystem(), self, created, image));
    ASSERT_TRUE(queryProcessIdentity(realSystem(), (std::uint64_t{1} << 32) + self, createdHigh,
                                     imageHigh));
    EXPECT_EQ(createdHigh, created);
    EXPECT_EQ(imageHigh, image);
}

TEST(ProcessIdentity, IdZeroAnswersFalseAndTouchesNothing) {
    // The second id, 1 << 32, is not zero itself but has zero in its low half, so the test for 0
    // has to come after the masking.
    for (const std::uint64_t pid : {std::uint64_t{0}, std::uint64_t{1} << 32}) {
        std::uint64_t created = 77;
        std::string image = "keep";
        EXPECT_FALSE(queryProcessIdentity(realSystem(), pid, created, image)) << pid;
        EXPECT_EQ(created, 77u);
        EXPECT_EQ(image, "keep");
    }
}

TEST(ProcessIdentity, AProcessThatHasExitedIsNotFound) {
    TempDir dir;
    const Result<std::uint32_t> started =
        realSystem().startProcess(testing::siblingExecutable("tolvarine-example-app"), dir.path());
    ASSERT_TRUE(started.ok());
    // NoSuchProcess is accepted too, since the child may be gone before the wait begins.
    const WaitOutcome waited = realSystem().waitForProcess(*started, 30000);
    ASSERT_TRUE(waited == WaitOutcome::Exited || waited == WaitOutcome::NoSuchProcess);
    // The system may keep an ended process's object for a moment after the wait (Wine does,
    // for about half a second); once it lets go, the id names no process.
    const auto gone = [&] {
        // The creation time is not checked, because an ended process may still report it. The
        // image must stay untouched.
        std::uint64_t created = 0;
        std::string image = "keep";
        return !queryProcessIdentity(realSystem(), *started, created, image) && image == "keep";
    };
    bool answeredGone = gone();
    // Up to 200 pauses of 50 ms, about 10 seconds in all, ending at the first answer that the
    // process is gone.
    for (int i = 0; i < 200 && !answeredGone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        answeredGone = gone();
    }
    EXPECT_TRUE(answeredGone);
}

// Answers one fixed outcome for every process.
class FixedProcess : public ForwardingSystem {
public:
    FixedProcess(ProcessQuery outcome, std::uint64_t created, Path image)
        : outcome_(outcome), created_(created), image_(std::move(image)) {}
    // Ignores the id, so the tests may pass any number whose low half is not 0, such as 4242.
    ProcessQuery queryProcess(std::uint32_t, std::uint64_t& created, Path& image) override {
        if (outcome_ == ProcessQuery::Ok || outcome_ == ProcessQuery::ImageFailed)
            created = created_;
        if (outcome_ == ProcessQuery::Ok) image = image_;
        return outcome_;
    }

private:
    ProcessQuery outcome_;
    std::uint64_t created_;
    Path image_;
};

TEST(ProcessIdentity, EachOutputIsWrittenOnlyAsFarAsTheQueryGot) {
    struct Case {
        ProcessQuery outcome;
        bool result;
        std::uint64_t created;
    };
    // ImageFailed is the telling row: the result is false, yet the creation time has replaced the
    // 77. A caller must therefore go by the result and not by a changed output.
    const Case cases[] = {
        {ProcessQuery::OpenFailed, false, 77},
        {ProcessQuery::TimesFailed, false, 77},
        {ProcessQuery::ImageFailed, false, 133624800051234567u},
    };
    for (const Case& c : cases) {
        FixedProcess fake(c.outcome, 133624800051234567u, testing::native("/elsewhere/app"));
        std::uint64_t created = 77;
        std::string image = "keep";
        EXPECT_EQ(queryProcessIdentity(fake, 4242, created, image), c.result);
        EXPECT_EQ(created, c.created) << static_cast<int>(c.outcome);
        EXPECT_EQ(image, "keep");
    }
}

TEST(ProcessIdentity, ANonAsciiImagePathComesBackAsUtf8) {
    // The path is handled purely as text and need not exist. It must come back byte for byte, with
    // its backslashes and the two-byte C3 A9.
    const std::string utf8 = "C:\\Apps\\Caf\xC3\xA9\\app.exe";
    Path native;
    ASSERT_TRUE(pathFromUtf8(utf8, native));
    FixedProcess fake(ProcessQuery::Ok, 5, native);
    std::uint64_t created = 0;
    std::string image;
    ASSERT_TRUE(queryProcessIdentity(fake, 4242, created, image));
    EXPECT_EQ(created, 5u);
    EXPECT_EQ(image, utf8);
}

}  // namespace
}  // namespace tolvarine
