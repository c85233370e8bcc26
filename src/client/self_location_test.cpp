// Finding the installation from the running executable: the paths, and the C form's refusals.
#include "client/self_location.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/path_text.h"
#include "support/files.h"
#include "support/forwarding_system.h"
#include "tolvarine/client.h"

namespace tolvarine {
namespace {

// The system cannot say which image this process runs.
class NoImage : public testing::ForwardingSystem {
public:
    // Leaves both outputs untouched. locateSelf tests the returned status first, so the path it
    // left empty is never examined.
    ProcessQuery queryProcess(std::uint32_t, std::uint64_t&, Path&) override {
        return ProcessQuery::ImageFailed;
    }
};

TEST(LocateSelf, GivesThisTestProgramItsDirectoryAndTheHelperBesideIt) {
    client::SelfLocation self;
    ASSERT_TRUE(client::locateSelf(realSystem(), self));
    // Holds only while these tests are linked into a program of this name, since locateSelf
    // reports whatever executable is running.
    const Path program = testing::siblingExecutable("tests_client");
    EXPECT_EQ(self.executable, program);
    EXPECT_EQ(self.directory, parentPath(program));
    EXPECT_EQ(self.helper, testing::siblingExecutable("tolvarine-helper"));
    // locateSelf only composes the helper's path and never looks for the file, so its presence is
    // checked separately.
    EXPECT_TRUE(testing::exists(self.helper));
}

TEST(LocateSelf, TheCFormCopiesTheUtf8PathsOrRefusesWritingNothing) {
    const std::string helper = nativeToUtf8(testing::siblingExecutable("tolvarine-helper"));
    const Path programPath = testing::siblingExecutable("tests_client");
    const std::string program = nativeToUtf8(programPath);
    // The longest text plus its terminator; the directory is shorter than the program inside it.
    // If the longest has 40 bytes, 41 passes and 40 is refused, because a text as long as the size
    // leaves no room for the terminator.
    const std::size_t fits = std::max(helper.size(), program.size()) + 1;
    char executable[4096], directory[4096], helperPath[4096];
    const struct {
        std::size_t size;
        bool nulls;
        int code;
    } cases[] = {{fits, false, TOLVARINE_OK},
                 {fits - 1, false, TOLVARINE_E_ARGUMENT},
                 {0, false, TOLVARINE_E_ARGUMENT},
                 {sizeof executable, true, TOLVARINE_E_ARGUMENT}};
    for (const auto& c : cases) {
        // Refilled for each case, or the paths copied by the first would still be there when a
        // refusal is checked.
        std::memset(executable, 'x', sizeof executable);
        std::memset(helperPath, 'x', sizeof helperPath);
        // The null is the middle argument, so the buffers on both sides can show that nothing was
        // copied before the refusal.
        const int code = c.nulls ? tolvarine_locate_self(executable, nullptr, helperPath, c.size)
                                 : tolvarine_locate_self(executable, directory, helperPath, c.size);
        EXPECT_EQ(code, c.code) << c.size;
        if (code == TOLVARINE_OK) {
            EXPECT_EQ(std::string(executable), program);
            EXPECT_EQ(std::string(directory), nativeToUtf8(parentPath(programPath)));
            EXPECT_EQ(std::string(helperPath), helper);
        } else {
            EXPECT_EQ(executable[0], 'x') << c.size;
            EXPECT_EQ(helperPath[0], 'x') << c.size;
        }
    }
}

TEST(LocateSelf, ASystemThatCannotTellIsASystemFailure) {
    NoImage noImage;
    client::SelfLocation self;
    EXPECT_FALSE(client::locateSelf(noImage, self));
    char executable[64] = "x", directory[64] = "x", helper[64] = "x";
    // Called directly because the C function takes no System to substitute. The query fails before
    // any length is compared with the size.
    EXPECT_EQ(client::locateSelfInto(noImage, executable, directory, helper, sizeof executable),
              TOLVARINE_E_SYSTEM);
    EXPECT_STREQ(executable, "x");
}

}  // namespace
}  // namespace tolvarine
