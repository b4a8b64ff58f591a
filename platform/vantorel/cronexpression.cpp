/*
 * Parses six-field schedules (seconds, minutes, hours, day of month, month, day of week) into bit
 * sets and finds when they next fall due. The search works in civil seconds, which are local
 * wall-clock readings counted as if they were UTC, so nextCivil needs no time zone. nextAfter
 * alone maps civil seconds to real instants through localtime_r, and it handles hours that a clock
 * change skips or repeats. parse runs the same search to reject expressions with no match in ten
 * years.
 */
#include "cronexpression.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace vantorel {

namespace {

constexpr std::int64_t kDay = 86400;
// Ten years of 365 days plus up to three leap days.
constexpr std::int64_t kTenYears = 3653 * kDay;

// Days since 1970-01-01 of a Gregorian date (Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Worked through for 1970-01-01: y becomes 1969, era is 4, yoe is 369, doy is 306 and doe is
    // 135080, so the result is 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int *y, int *m, int *d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    // Inverse of daysFromCivil: the year is counted from March, so January and February belong to
    // the following calendar year, which is why one is added to the year when the month is 1 or 2;
    // day 0 gives 1970-01-01.
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2));
}

// Rounds toward minus infinity, unlike the / operator. For example, floorDiv(-1, 86400) is -1, so
// civil second -1 falls on the day before 1970-01-01.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// tm_year counts from 1900 and tm_mon from 0, hence the offsets.
std::int64_t civilOfInstant(std::time_t t)
{
    std::tm tm {};
    localtime_r(&t, &tm);
    return civilFromFields(
        tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Every instant whose local wall-clock reading is civil: none in a skipped hour, two in a
// repeated one. Offsets are probed a day either side, which covers any single transition.
std::vector<std::time_t> instantsOfCivil(std::int64_t civil)
{
    std::vector<std::time_t> found;
    for (std::int64_t probe : { civil - kDay, civil, civil + kDay }) {
        const std::time_t p = static_cast<std::time_t>(probe);
        std::tm tm {};
        localtime_r(&p, &tm);
        // Each probe supplies an offset that was in force near civil. For example, at UTC+1, 12:00
        // local gives the instant 11:00 UTC. The civilOfInstant check drops an offset that does
        // not hold at t itself, and the find drops a probe that gives an instant already found.
        const std::time_t t = static_cast<std::time_t>(civil - tm.tm_gmtoff);
        if (civilOfInstant(t) == civil && std::find(found.begin(), found.end(), t) == found.end())
            found.push_back(t);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// First instant whose wall-clock reading is at or after civil: the end of a skipped gap.
std::time_t firstInstantFrom(std::int64_t civil)
{
    std::int64_t lo = civil - 2 * kDay; // reads before civil: offsets stay within +-14 h
    std::int64_t hi = civil + 2 * kDay; // reads after civil
    // Keeps lo reading before civil and hi reading at or after it, halving the gap until they are
    // one second apart. For example, when clocks jump from 02:00 to 03:00, civil 02:30 yields the
    // instant that reads 03:00:00.
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (civilOfInstant(static_cast<std::time_t>(mid)) >= civil)
            hi = mid;
        else
            lo = mid;
    }
    return static_cast<std::time_t>(hi);
}

// At most four digits, so v stays at or below 9999 and cannot overflow; the caller checks the
// range.
bool parseNumber(const std::string &s, int *value)
{
    if (s.empty() || s.size() > 4)
        return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

template<std::size_t N>
bool parseField(const std::string &field, int lo, int hi, bool allowQuestion, std::bitset<N> *bits,
    bool *restricted, std::string *error)
{
    bits->reset();
    *restricted = !(field == "*" || (allowQuestion && field == "?"));
    if (!*restricted) {
        for (int v = lo; v <= hi; ++v)
            bits->set(static_cast<std::size_t>(v));
        return true;
    }
    std::stringstream items(field);
    std::string item;
    int count = 0;
    // Each item is a value, a range a-b or "*", optionally followed by /step. A value with a step
    // runs to hi, so on seconds "5/20" sets 5, 25 and 45, "10-20/5" sets 10, 15 and 20, and "7"
    // sets only 7. An empty item inside the list, as in "5,,6", fails as a bad value.
    while (std::getline(items, item, ',')) {
        ++count;
        int first = lo, last = hi, step = 1;
        std::string range = item;
        const auto slash = item.find('/');
        if (slash != std::string::npos) {
            range = item.substr(0, slash);
            if (!parseNumber(item.substr(slash + 1), &step) || step < 1 || step > hi) {
                *error = "bad step in \"" + field + "\"";
                return false;
            }
        }
        if (range != "*") {
            const auto dash = range.find('-');
            if (dash == std::string::npos) {
                if (!parseNumber(range, &first)) {
                    *error = "bad value in \"" + field + "\"";
                    return false;
                }
                last = slash == std::string::npos ? first : hi;
            } else if (!parseNumber(range.substr(0, dash), &first)
                || !parseNumber(range.substr(dash + 1), &last)) {
                *error = "bad range in \"" + field + "\"";
                return false;
            }
        }
        if (first < lo || last > hi || first > last) {
            *error = "value out of range in \"" + field + "\"";
            return false;
        }
        for (int v = first; v <= last; v += step)
            bits->set(static_cast<std::size_t>(v));
    }
    // getline drops a trailing empty item, so count the commas too.
    if (count == 0 || field.back() == ',' || field.front() == ',') {
        *error = "empty list item in \"" + field + "\"";
        return false;
    }
    return true;
}

} // namespace

std::int64_t civilFromFields(int year, int month, int day, int hour, int minute, int second)
{
    return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kDay
        + hour * 3600 + minute * 60 + second;
}

void fieldsFromCivil(std::int64_t civil, int *year, int *month, int *day, int *hour, int *minute,
    int *second, int *weekday)
{
    // rest is always in 0..86399 because days is floored. For example, civil -1 gives day -1 and
    // rest 86399, which is 23:59:59.
    const std::int64_t days = floorDiv(civil, kDay);
    const std::int64_t rest = civil - days * kDay;
    civilFromDays(days, year, month, day);
    *hour = static_cast<int>(rest / 3600);
    *minute = static_cast<int>(rest / 60 % 60);
    *second = static_cast<int>(rest % 60);
    // Gives weekday 0 for Sunday: day 0 gives 4 (Thursday), and day -1 gives 3 (Wednesday).
    const std::int64_t weekday64 = (days + 4) % 7; // 1970-01-01 was a Thursday
    *weekday = static_cast<int>(weekday64 < 0 ? weekday64 + 7 : weekday64);
}

bool CronExpression::parse(const std::string &text, CronExpression *out, std::string *error)
{
    std::string ignored;
    // Fields are split on blanks and tabs only, and out is written only when every check passes.
    std::string &why = error ? *error : ignored;
    std::vector<std::string> fields;
    std::string current;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!current.empty())
                fields.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        fields.push_back(current);
    if (fields.size() != 6) {
        why = "expected 6 fields, got " + std::to_string(fields.size());
        return false;
    }
    CronExpression e;
    bool restricted = false;
    if (!parseField(fields[0], 0, 59, false, &e.seconds, &restricted, &why)
        || !parseField(fields[1], 0, 59, false, &e.minutes, &restricted, &why)
        || !parseField(fields[2], 0, 23, false, &e.hours, &restricted, &why)
        || !parseField(fields[3], 1, 31, true, &e.daysOfMonth, &e.dayOfMonthRestricted, &why)
        || !parseField(fields[4], 1, 12, false, &e.months, &restricted, &why)
        || !parseField(fields[5], 0, 6, true, &e.daysOfWeek, &e.dayOfWeekRestricted, &why))
        return false;
    // An expression such as "0 0 0 30 2 ?" parses but never falls due.
    const std::int64_t start = civilFromFields(2000, 1, 1, 0, 0, 0);
    // Uses the ten years from 2000-01-01, so "0 0 0 29 2 ?" is accepted because 2000 has a
    // February 29th.
    if (e.nextCivil(start - 1, start + kTenYears) < 0) {
        why = "never falls due";
        return false;
    }
    if (out)
        *out = e;
    return true;
}

bool CronExpression::dayMatches(int year, int month, int day) const
{
    int y, m, d, h, mi, s, weekday;
    // The round trip through civil seconds exists only to get the weekday of the date.
    fieldsFromCivil(civilFromFields(year, month, day, 0, 0, 0), &y, &m, &d, &h, &mi, &s, &weekday);
    const bool domHit = daysOfMonth.test(static_cast<std::size_t>(day));
    const bool dowHit = daysOfWeek.test(static_cast<std::size_t>(weekday));
    // As in cron: when both day fields name days, either one suffices.
    if (dayOfMonthRestricted && dayOfWeekRestricted)
        return domHit || dowHit;
    if (dayOfMonthRestricted)
        return domHit;
    if (dayOfWeekRestricted)
        return dowHit;
    return true;
}

// Each check that fails jumps to the start of the next month, day, hour or minute, so the coarsest
// field that does not match is skipped first. Seconds are scanned within the minute. For example,
// with "0 30 * * * *" after 10:17:42, the search moves minute by minute from 10:18:00 and returns
// 10:30:00.
std::int64_t CronExpression::nextCivil(std::int64_t civil, std::int64_t limit) const
{
    std::int64_t t = civil + 1;
    while (t <= limit) {
        int y, mo, d, h, mi, s, wd;
        fieldsFromCivil(t, &y, &mo, &d, &h, &mi, &s, &wd);
        const std::int64_t dayStart = t - (h * 3600 + mi * 60 + s);
        if (!months.test(static_cast<std::size_t>(mo))) {
            t = mo == 12 ? civilFromFields(y + 1, 1, 1, 0, 0, 0)
                         : civilFromFields(y, mo + 1, 1, 0, 0, 0);
            continue;
        }
        if (!dayMatches(y, mo, d)) {
            t = dayStart + kDay;
            continue;
        }
        if (!hours.test(static_cast<std::size_t>(h))) {
            t = dayStart + (h + 1) * 3600;
            continue;
        }
        if (!minutes.test(static_cast<std::size_t>(mi))) {
            t = dayStart + h * 3600 + (mi + 1) * 60;
            continue;
        }
        int sec = s;
        while (sec < 60 && !seconds.test(static_cast<std::size_t>(sec)))
            ++sec;
        if (sec == 60) {
            t = dayStart + h * 3600 + (mi + 1) * 60;
            continue;
        }
        // The matching second can lie past limit even when t did not, so it is checked again.
        return t + (sec - s) <= limit ? t + (sec - s) : -1;
    }
    return -1;
}

// Searches in civil seconds from the wall-clock reading of after, bounded by ten years. When every
// instant of a match is not after `after`, as with a skipped-gap match that maps to the same
// instant as an earlier one, the search continues from that match. Each pass moves civil forward,
// so the loop ends once nextCivil reaches the limit.
std::time_t CronExpression::nextAfter(std::time_t after) const
{
    std::int64_t civil = civilOfInstant(after);
    const std::int64_t limit = civil + kTenYears;
    for (;;) {
        const std::int64_t next = nextCivil(civil, limit);
        if (next < 0)
            return 0;
        const std::vector<std::time_t> instants = instantsOfCivil(next);
        if (instants.empty()) {
            // Skipped by a clock change: run at the first moment after the gap.
            const std::time_t t = firstInstantFrom(next);
            if (t > after)
                return t;
        }
        // A repeated wall-clock time: its first occurrence still ahead.
        for (std::time_t t : instants)
            if (t > after)
                return t;
        // Because nextCivil looks strictly after civil, the same match is never returned twice.
        civil = next;
    }
}

} // namespace vantorel
