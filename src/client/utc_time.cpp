/*
 * Turns signed seconds since 1970 into UTC text by integer arithmetic. utcText splits off the day
 * count, civilFromDays makes it a date, and snprintf joins the date and the time of day. No state
 * is shared between calls.
 */
#include "client/utc_time.h"

#include <cstdio>

namespace tolvarine::client {
namespace {

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

// Days since 1970-01-01 to the proleptic Gregorian date, by 400-year eras (Howard Hinnant's
// days-to-civil algorithm).
Civil civilFromDays(std::int64_t days) {
    // After this shift day 0 is 0000-03-01, so a leap day falls last in its year: day 11016
    // becomes 730484, which is day 146096 of era 4, and comes out as 2000-02-29.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shifted = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const unsigned month = shifted < 10 ? shifted + 3 : shifted - 9;
    const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
    return {year, month, day};
}

}  // namespace

std::string utcText(std::int64_t seconds, bool compact) {
    std::int64_t days = seconds / 86400, rest = seconds % 86400;
    // Division truncates toward zero, so -1 gives day 0 and rest -1; this turns them into day -1
    // and rest 86399, which is 23:59:59 on 1969-12-31.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const Civil date = civilFromDays(days);
    const auto hour = static_cast<unsigned>(rest / 3600);
    const auto minute = static_cast<unsigned>(rest / 60 % 60);
    const auto second = static_cast<unsigned>(rest % 60);
    char text[64];
    std::snprintf(text, sizeof text,
                  compact ? "%04lld%02u%02uT%02u%02u%02uZ" : "%04lld-%02u-%02uT%02u:%02u:%02uZ",
                  static_cast<long long>(date.year), date.month, date.day, hour, minute, second);
    return text;
}

}  // namespace tolvarine::client
