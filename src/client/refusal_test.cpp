// The reasons the library gives without asking the helper: where a plan may be stored.
#include "client/refusal.h"

#include <gtest/gtest.h>

#include "support/release_fixture.h"

namespace tolvarine::client {
namespace {

TEST(StoreRefusal, AllowsAPlanUnderTheRootOnlyAndNeverOverTheHelpersFiles) {
    testing::ReleaseFixture f;
    const struct {
        const char* what;
        Path path;
        const char* reason;  // none: accepted
    } cases[] = {
        {"a new file under the root", f / "new.plan", nullptr},
        {"the trace log", f / ".tolvarine-helper-trace.log", "helper-file"},
        {"a backup", f / ".tolvarine-previous/t/core.pak", "helper-file"},
        {"the root itself", f.root(), "outside-root"},
        {"a relative path", pathFromAscii("new.plan"), "not-absolute"},
    };
    for (const auto& c : cases) {
        const std::optional<Refusal> refused = storeRefusal(f.installation(), c.path, "P");
        if (c.reason == nullptr) {
            EXPECT_FALSE(refused) << c.what;
            continue;
        }
        ASSERT_TRUE(refused) << c.what;
        EXPECT_EQ(refused->subject, "plan_path") << c.what;
        EXPECT_EQ(refused->reason, c.reason) << c.what;
        EXPECT_EQ(refused->message.rfind("plan_path: P ", 0), 0u) << refused->message;
    }
}

}  // namespace
}  // namespace tolvarine::client
