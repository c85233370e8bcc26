/*
 * Checks that a Result holds either a value or an error, and that a SystemError is told apart by
 * its domain as well as its number. The tests build results through the implicit conversions from
 * a value or a SystemError, then read them back through the accessors.
 */
#include "platform/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tolvarine {
namespace {

TEST(Result, HoldsEitherTheValueOrTheError) {
    Result<std::string> value = std::string("bytes");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, "bytes");
    EXPECT_EQ(value->size(), 5u);

    const Result<std::string> failed = SystemError::native(13);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), SystemError::native(13));

    // A value that only moves travels out of its result.
    Result<std::unique_ptr<int>> owned = std::make_unique<int>(7);
    // The rvalue overload of value() returns T&&, so the pointer is moved out; the lvalue
    // overloads would require a copy, which unique_ptr forbids.
    const std::unique_ptr<int> taken = std::move(owned).value();
    EXPECT_EQ(*taken, 7);
}

TEST(Result, VoidIsDoneOrFailed) {
    // Success rests on failed_ staying false, since a default SystemError already reads as
    // Unreported.
    const Result<void> done;
    EXPECT_TRUE(done.ok());
    const Result<void> failed = SystemError::of(ErrorDomain::NtStatus, 0xC0000001u);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().domain, ErrorDomain::NtStatus);
    EXPECT_EQ(failed.error().code, 0xC0000001u);
}

TEST(SystemError, NamesItsDomain) {
#ifdef _WIN32
    EXPECT_EQ(SystemError::native(5).domain, ErrorDomain::Win32);
#else
    EXPECT_EQ(SystemError::native(5).domain, ErrorDomain::Errno);
#endif
    EXPECT_TRUE(SystemError::native(5).reported());
    EXPECT_TRUE(SystemError::of(ErrorDomain::OpenSsl, 1).reported());
    // The same number of two systems is two errors.
    EXPECT_NE(SystemError::of(ErrorDomain::Errno, 5), SystemError::of(ErrorDomain::Win32, 5));
}

TEST(SystemError, AnUnreportedFailureSaysWhyAndPrintsNoNumber) {
    for (const Unreported why : {Unreported::ProviderSilent, Unreported::NoParentDirectory,
                                 Unreported::ReadBackDiffers, Unreported::Refused,
                                 Unreported::AbnormalEnd}) {
        const SystemError error = SystemError::unreported(why);
        EXPECT_FALSE(error.reported());
        EXPECT_EQ(error.code, 0u);
        EXPECT_EQ(error.reason, why);
        // Getting the fallback would mean the switch has no case for this reason; a new enumerator
        // is checked only once it joins the list above.
        EXPECT_NE(unreportedText(why), "unknown error");
    }
    EXPECT_NE(unreportedText(Unreported::ProviderSilent), unreportedText(Unreported::Refused));
}

}  // namespace
}  // namespace tolvarine
