// A reason shows a path as the system writes it: one separator, the host's own, and no control
// byte that could steer a terminal.
#include "publish/publish_input.h"

#include <gtest/gtest.h>

#include "support/files.h"

namespace tolvarine {
namespace {

using testing::native;

TEST(PublishInput, AShownPathIsWrittenAsTheSystemWritesIt) {
    const struct {
        const char* path;
        const char* shown;
    } cases[] = {
#ifdef _WIN32
        {"staging/\x1b[2J/x", "staging\\\\x1b[2J\\x"},
        {"C:\\app\\staging\\9\\things.pak", "C:\\app\\staging\\9\\things.pak"},
        {"C:\\app\\staging/9/things.pak", "C:\\app\\staging\\9\\things.pak"},
        {"\\\\server\\share\\drop", "\\\\server\\share\\drop"},
#else
        {"/srv/app/staging/9/things.pak", "/srv/app/staging/9/things.pak"},
        {"staging/\x1b[2J/x", "staging/\\x1b[2J/x"},
        {"/srv/a\\b", "/srv/a\\b"},
#endif
    };
    for (const auto& c : cases) EXPECT_EQ(publish::shownPath(native(c.path)), c.shown) << c.path;
}

}  // namespace
}  // namespace tolvarine
