/*
 * Checks utcText against fixed counts of seconds, among them leap days, a century's end and the
 * second before 1970.
 */
#include "client/utc_time.h"

#include <gtest/gtest.h>

namespace tolvarine::client {
namespace {

// 2100 is no leap year, so one second past 4107542399 is already March 1, while 2000 keeps its
// February 29.
TEST(UtcTime, CalendarTextOfSeconds) {
    const struct {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1718006407, "2024-06-10T08:00:07Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {4107542399, "2100-02-28T23:59:59Z"},
        {4107542400, "2100-03-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(utcText(c.seconds), c.text) << c.seconds;
    EXPECT_EQ(utcText(1718006407, true), "20240610T080007Z");
}

}  // namespace
}  // namespace tolvarine::client
