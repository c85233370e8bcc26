// On POSIX every text is a path as it stands; only a zero byte, which would cut it short, is
// refused.
#include <gtest/gtest.h>

#include <string>

#include "platform/native.h"

namespace tolvarine {
namespace {

TEST(PosixNative, BytesPassUnchangedExceptAZeroByte) {
    const std::string bytes = "staged/\xC3\xA9t\xE9\xFF.pak";
    for (auto convert : {&pathFromRecordText, &pathFromUtf8}) {
        Path out = "earlier";
        ASSERT_TRUE(convert(bytes, out));
        EXPECT_EQ(out, bytes);
        out = "earlier";
        EXPECT_FALSE(convert(std::string("core\0.pak", 9), out));
        EXPECT_EQ(out, "earlier");
    }
    EXPECT_EQ(pathFromAscii("release.sequence"), "release.sequence");
    EXPECT_EQ(nativeToUtf8(bytes), bytes);
}

}  // namespace
}  // namespace tolvarine
