// A folder's trailing separators go, but a root keeps the one that makes it the root.
#include "publish/publish_words.h"

#include <gtest/gtest.h>

#include "support/files.h"

namespace tolvarine {
namespace {

using testing::native;

TEST(PublishWords, AFolderLosesItsTrailingSeparatorsButARootKeepsItsOwn) {
    const struct {
        const char* given;
        const char* taken;
    } cases[] = {
        {"staging/9/", "staging/9"},
        {"staging/9//", "staging/9"},
        {"/srv/app/staging/9", "/srv/app/staging/9"},
        {"/", "/"},
        {"//", "//"},
        {"./", "."},
#ifdef _WIN32
        {"C:\\app\\staging\\9\\", "C:\\app\\staging\\9"},
        {"C:\\app\\staging\\9\\/", "C:\\app\\staging\\9"},
        {"C:\\", "C:\\"},
        {"C:/", "C:/"},
        {"\\\\server\\share\\", "\\\\server\\share\\"},
        {"\\\\server\\share\\drop\\", "\\\\server\\share\\drop"},
        {"\\\\?\\C:\\", "\\\\?\\C:\\"},
#else
        // '\' is a name's character here, no separator.
        {"staging\\", "staging\\"},
#endif
    };
    for (const auto& c : cases)
        EXPECT_EQ(publish::withoutTrailingSeparators(native(c.given)), native(c.taken)) << c.given;
}

}  // namespace
}  // namespace tolvarine
