// Error texts on POSIX are the C library's, without a trailing line end.
#include "platform/posix/services.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/system.h"

namespace tolvarine {
namespace {

System& os() { return realSystem(); }

TEST(PosixServices, ErrorTextsAreTheCLibrarysMessages) {
    EXPECT_EQ(os().errorText(0), "Success");
    EXPECT_EQ(os().errorText(ENOENT), "No such file or directory");
    EXPECT_FALSE(os().errorText(0x7fffffffu).empty());
}

}  // namespace
}  // namespace tolvarine
