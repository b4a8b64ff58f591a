#pragma once

#include <bitset>
#include <cstdint>
#include <ctime>
#include <string>

namespace vantorel {

// A parsed six-field schedule expression and its due-time arithmetic. Immutable after parse,
// so any thread may use a parsed value.
class CronExpression
{
public:
    // Parses text; false with a reason in error (English, for logs) when it is not valid.
    static bool parse(const std::string &text, CronExpression *out, std::string *error);

    // First local wall-clock moment strictly after `after` that the expression names, as
    // seconds since 1970; 0 when there is none within ten years.
    std::time_t nextAfter(std::time_t after) const;

    // Calendar arithmetic without time zones: seconds counted as if local time were UTC.
    // First such "civil" second strictly after civil that matches; -1 when none up to limit.
    std::int64_t nextCivil(std::int64_t civil, std::int64_t limit) const;

private:
    bool dayMatches(int year, int month, int day) const;

    std::bitset<60> seconds;
    std::bitset<60> minutes;
    std::bitset<24> hours;
    std::bitset<32> daysOfMonth; // 1..31
    std::bitset<13> months; // 1..12
    std::bitset<7> daysOfWeek; // 0 = Sunday
    bool dayOfMonthRestricted = false;
    bool dayOfWeekRestricted = false;
};

// Civil calendar helpers (proleptic Gregorian), exposed for the tests.
std::int64_t civilFromFields(int year, int month, int day, int hour, int minute, int second);
void fieldsFromCivil(std::int64_t civil, int *year, int *month, int *day, int *hour, int *minute,
    int *second, int *weekday);

} // namespace vantorel
