// Error texts on POSIX are the C library's, without a trailing line end.
#include "platform/posix/services.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/system.h"

namespace tolvarine {
namespace {

System& os() { return realSystem(); }

TEST(PosixServices, ErrorTextsAreTheCLibrarysMessages) {
    EXPECT_EQ(os().errorText(SystemError::native(0)), "Success");
    EXPECT_EQ(os().errorText(SystemError::native(ENOENT)), "No such file or directory");
    EXPECT_FALSE(os().errorText(SystemError::native(0x7fffffffu)).empty());
}

// Each error's text comes from its own system's table, never from errno's for another number.
TEST(PosixServices, ErrorTextsFollowTheErrorsDomain) {
    const std::string openssl = os().errorText(SystemError::of(ErrorDomain::OpenSsl, 0x0680007Bu));
    EXPECT_NE(openssl, "unknown error");
    EXPECT_NE(openssl, os().errorText(SystemError::native(0x0680007Bu)));
    EXPECT_EQ(os().errorText(SystemError::of(ErrorDomain::Win32, ENOENT)), "unknown error");
    EXPECT_EQ(os().errorText(SystemError::of(ErrorDomain::NtStatus, 0xC0000022u)),
              "unknown error");
    EXPECT_EQ(os().errorText(SystemError::unreported(Unreported::NoParentDirectory)),
              unreportedText(Unreported::NoParentDirectory));
}

}  // namespace
}  // namespace tolvarine
