/*
 * Converts between 64-bit second counts since 1970-01-01 UTC and broken-down struct tm dates, and
 * formats dates as asctime-style text. UTC conversions use closed-form day counts, so they work
 * for any year whose tm_year fits an int. Local-time conversions rely on the platform's
 * localtime_r and mktime: inside the range these handle they are called directly, and outside it
 * the date is moved to a safe year with the same calendar, converted there, and moved back by the
 * day difference between the two years. The variants without _r share one static tm and one static
 * text buffer, so each call overwrites the last result.
 */
#include "CppUtils/time64.h"

#include "ContractCheck.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

// Proleptic Gregorian calendar on 64-bit seconds. Dates are converted with closed-form day counts
// (no year-by-year loops), so every conversion costs the same for any year.

namespace {

// Row 0 holds common years and row 1 leap years; callers index the rows with the bool returned by
// _IsLeapYear.
const int DAYS_IN_MONTH[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};
// Days before the first of each month: row 1 entry 2 is 60, which is tm_yday of March 1 in a leap
// year (31 + 29).
const int JULIAN_DAYS_BY_MONTH[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};
const int LENGTH_OF_YEAR[2] = {365, 366};
// Each name holds three letters plus the terminating null.
const char WEEKDAY_NAMES[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char MONTH_NAMES[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const int64_t SECONDS_PER_DAY = 86400;
const int MIN_SAFE_YEAR = 1971;
const int MAX_SAFE_YEAR = 2037;
const int SOLAR_CYCLE_LENGTH = 28;
// Years with the calendars of the 28-year solar cycle, inside the platform's safe range.
const int SAFE_YEARS_HIGH[SOLAR_CYCLE_LENGTH] = {
    2016, 2017, 2018, 2019, 2020, 2021, 2022, 2023, 2024, 2025, 2026, 2027, 2028, 2029,
    2030, 2031, 2032, 2033, 2034, 2035, 2036, 2037, 2010, 2011, 2012, 2013, 2014, 2015,
};
// Used for years before MIN_SAFE_YEAR; safe_year counts a year's place in the cycle from the first
// entry.
const int SAFE_YEARS_LOW[SOLAR_CYCLE_LENGTH] = {
    1996, 1997, 1998, 1971, 1972, 1973, 1974, 1975, 1976, 1977, 1978, 1979, 1980, 1981,
    1982, 1983, 1984, 1985, 1986, 1987, 1988, 1989, 1990, 1991, 1992, 1993, 1994, 1995,
};

// Broken-down dates the platform's mktime handles even with a 32-bit time_t, whatever the local
// zone: 1901-12-13 12:45:52 to 2038-01-18 19:14:07 (the 32-bit range, moved by eight hours).
const Time64_T SAFE_RANGE_MIN = static_cast<Time64_T>(INT32_MIN) - 8 * 3600;
const Time64_T SAFE_RANGE_MAX = static_cast<Time64_T>(INT32_MAX) - 8 * 3600;

// Returned by gmtime64, localtime64 and ctime64, so the date from one call is replaced by the
// next.
struct tm g_staticDate;
char g_staticText[ASCTIME64_BUFFER_SIZE];

bool _IsLeapYear(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Rounds toward negative infinity, where '/' truncates: _FloorDiv(-1, 86400) is -1, so one second
// before the epoch falls on day -1.
int64_t _FloorDiv(int64_t value, int64_t divisor) {
    int64_t quotient = value / divisor;
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) {
        --quotient;
    }
    return quotient;
}

// Days from 1970-01-01 to the first of the month (month 1-12) of the year.
int64_t _DaysFromCivil(int64_t year, int month) {
    // Counts years from March, which puts the leap day at the end of a year; January and February
    // belong to the year before.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = _FloorDiv(year, 400);
    const int64_t yearOfEra = year - era * 400;
    // Days from March 1 to the first of the month: January has index 10, giving (153 * 10 + 2) / 5
    // = 306.
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 1970 and month 1: year 1969, era 4, yearOfEra 369, dayOfEra 135080; 4 * 146097 + 135080
    // = 719468, so the result is 0.
    return era * 146097 + dayOfEra - 719468;
}

// Year, month (1-12) and day (1-31) of a day count from 1970-01-01.
void _CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
    days += 719468;
    const int64_t era = _FloorDiv(days, 146097);
    const int64_t dayOfEra = days - era * 146097;
    // Days 0 traces to days 719468, era 4, dayOfEra 135080, yearOfEra (135080 - 92 + 3 - 0) / 365
    // = 369, dayOfYear 306, monthIndex 10, which gives 1970-01-01.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

// Weekday (0 = Sunday) of January 1 of the year.
int _NewYearWeekday(int64_t year) {
    const int64_t days = _DaysFromCivil(year, 1);
    // Day 0 is a Thursday, hence +4; the second +7 brings negative remainders back into 0-6.
    return static_cast<int>(((days + 4) % 7 + 7) % 7);
}

void check_tm(const struct tm* tm) {
    ORVANE_CHECK_CONTRACT(tm->tm_sec >= 0);
    ORVANE_CHECK_CONTRACT(tm->tm_sec <= 61);
    ORVANE_CHECK_CONTRACT(tm->tm_min >= 0);
    ORVANE_CHECK_CONTRACT(tm->tm_min <= 59);
    ORVANE_CHECK_CONTRACT(tm->tm_hour >= 0);
    ORVANE_CHECK_CONTRACT(tm->tm_hour <= 23);
    ORVANE_CHECK_CONTRACT(tm->tm_mon >= 0);
    ORVANE_CHECK_CONTRACT(tm->tm_mon <= 11);
    ORVANE_CHECK_CONTRACT(tm->tm_mday >= 1);
    // The upper bound follows the leap status of tm_year + 1900, so February 29 passes only in
    // leap years.
    ORVANE_CHECK_CONTRACT(tm->tm_mday <= DAYS_IN_MONTH[_IsLeapYear(int64_t{tm->tm_year} + 1900)][tm->tm_mon]);
    ORVANE_CHECK_CONTRACT(tm->tm_wday >= 0);
    ORVANE_CHECK_CONTRACT(tm->tm_wday <= 6);
    ORVANE_CHECK_CONTRACT(tm->tm_yday >= 0);
    ORVANE_CHECK_CONTRACT(tm->tm_yday <= LENGTH_OF_YEAR[_IsLeapYear(int64_t{tm->tm_year} + 1900)]);
}

// A year inside the platform's safe range with the same leap status and the same weekday of
// January 1, so that its calendar is identical.
int safe_year(int64_t year) {
    if (year >= MIN_SAFE_YEAR && year <= MAX_SAFE_YEAR) {
        return static_cast<int>(year);
    }
    const bool future = year > MAX_SAFE_YEAR;
    const int* table = future ? SAFE_YEARS_HIGH : SAFE_YEARS_LOW;
    const int64_t base = future ? SAFE_YEARS_HIGH[0] : SAFE_YEARS_LOW[0];
    // The year's place in the 28-year cycle counted from the table's first entry; for 2045 with
    // base 2016, start = 29 % 28 = 1.
    const int start = static_cast<int>(((year - base) % SOLAR_CYCLE_LENGTH + SOLAR_CYCLE_LENGTH) % SOLAR_CYCLE_LENGTH);
    const bool leap = _IsLeapYear(year);
    const int weekday = _NewYearWeekday(year);
    int result = 0;
    // The position in the cycle is the match unless a non-leap century year lies between.
    for (int i = 0; i < SOLAR_CYCLE_LENGTH; ++i) {
        const int candidate = table[(start + i) % SOLAR_CYCLE_LENGTH];
        if (_IsLeapYear(candidate) == leap && _NewYearWeekday(candidate) == weekday) {
            result = candidate;
            break;
        }
    }
    // The loop tries all 28 entries, so result stays 0 and fails this check only when none
    // matches.
    ORVANE_CHECK_CONTRACT(result <= MAX_SAFE_YEAR && result >= MIN_SAFE_YEAR);
    return result;
}

// Puts a local-time structure whose year was swapped for a safe year back into the real year.
// Returns false when the real year does not fit the structure.
bool _RestoreYear(struct tm* local, const struct tm& safeUtc, int64_t realYear) {
    int64_t year = realYear;
    // The zone moved the date across New Year relative to the UTC date.
    if (local->tm_mon - safeUtc.tm_mon == 11) {
        --year;
    } else if (safeUtc.tm_mon - local->tm_mon == 11) {
        ++year;
    }
    const int64_t tmYear = year - 1900;
    // tm_year is an int, so a year whose offset from 1900 leaves the int range is refused.
    if (tmYear < INT_MIN || tmYear > INT_MAX) {
        return false;
    }
    local->tm_year = static_cast<int>(tmYear);
    // Day 365 exists only in leap years, so it is lowered to 364 when the restored year has 365
    // days.
    if (!_IsLeapYear(year) && local->tm_yday == 365) {
        local->tm_yday = 364;
    }
    return true;
}

} // namespace

Time64_T timegm64(const struct tm* date) {
    ORVANE_CHECK_CONTRACT(date != nullptr);
    // A month outside 0-11 carries into the year instead of indexing past the month tables.
    const int64_t year = int64_t{date->tm_year} + 1900 + _FloorDiv(date->tm_mon, 12);
    const int month = static_cast<int>(date->tm_mon - _FloorDiv(date->tm_mon, 12) * 12);
    // Out-of-range days are simply added on: tm_mday 0 gives the last day of the month before.
    const int64_t days = _DaysFromCivil(year, month + 1) + (int64_t{date->tm_mday} - 1);
    return days * SECONDS_PER_DAY + int64_t{date->tm_hour} * 3600 + int64_t{date->tm_min} * 60 +
           int64_t{date->tm_sec};
}

struct tm* gmtime64_r(const Time64_T* time, struct tm* p) {
    ORVANE_CHECK_CONTRACT(p != NULL);
    ORVANE_CHECK_CONTRACT(time != nullptr);
    const int64_t days = _FloorDiv(*time, SECONDS_PER_DAY);
    // Floor division keeps secondsOfDay within 0-86399 for negative times: -1 gives day -1 and
    // 86399 seconds, which is 23:59:59.
    const int64_t secondsOfDay = *time - days * SECONDS_PER_DAY;
    int64_t year = 0;
    int month = 0;
    int day = 0;
    _CivilFromDays(days, year, month, day);
    const int64_t tmYear = year - 1900;
    if (tmYear < INT_MIN || tmYear > INT_MAX) {
        errno = EOVERFLOW;
        return NULL;
    }
    // Zeroes any fields the platform adds beyond the standard ones before the standard ones are
    // set.
    std::memset(p, 0, sizeof(*p));
    p->tm_sec = static_cast<int>(secondsOfDay % 60);
    p->tm_min = static_cast<int>(secondsOfDay / 60 % 60);
    p->tm_hour = static_cast<int>(secondsOfDay / 3600);
    p->tm_mday = day;
    p->tm_mon = month - 1;
    p->tm_year = static_cast<int>(tmYear);
    p->tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);
    p->tm_yday = JULIAN_DAYS_BY_MONTH[_IsLeapYear(year)][month - 1] + day - 1;
    p->tm_isdst = 0;
    check_tm(p);
    return p;
}

struct tm* gmtime64(const Time64_T* time) {
    return gmtime64_r(time, &g_staticDate);
}

struct tm* localtime64_r(const Time64_T* time, struct tm* result) {
    ORVANE_CHECK_CONTRACT(time != nullptr);
    ORVANE_CHECK_CONTRACT(result != nullptr);
    // Within the 32-bit range the platform's localtime_r converts the value directly.
    if (*time >= INT32_MIN && *time <= INT32_MAX) {
        const time_t platformTime = static_cast<time_t>(*time);
        struct tm local;
        if (localtime_r(&platformTime, &local) == nullptr) {
            return NULL;
        }
        *result = local;
        check_tm(result);
        return result;
    }

    struct tm utc;
    if (gmtime64_r(time, &utc) == NULL) {
        return NULL;
    }
    const int64_t realYear = int64_t{utc.tm_year} + 1900;
    // Swapping in a safe year with the same calendar keeps month, day and weekday right while the
    // platform converts.
    utc.tm_year = safe_year(realYear) - 1900;
    const time_t safeTime = static_cast<time_t>(timegm64(&utc));
    struct tm local;
    if (localtime_r(&safeTime, &local) == nullptr) {
        return NULL;
    }
    if (!_RestoreYear(&local, utc, realYear)) {
        errno = EOVERFLOW;
        return NULL;
    }
    *result = local;
    check_tm(result);
    return result;
}

struct tm* localtime64(const Time64_T* time) {
    // Reloads the zone settings first; localtime64_r does not call tzset itself.
    tzset();
    return localtime64_r(time, &g_staticDate);
}

Time64_T mktime64(struct tm* date) {
    ORVANE_CHECK_CONTRACT(date != nullptr);
    // Dates that lie in the safe range are normalised by the platform mktime on a copy, and the
    // copy is then written back.
    if (date_in_safe_range(date, SAFE_RANGE_MIN, SAFE_RANGE_MAX)) {
        struct tm copy = *date;
        const Time64_T time = static_cast<Time64_T>(mktime(&copy));
        *date = copy;
        return time;
    }

    // Months carry into the year first so that the safe year stands for the right year.
    const int64_t year = int64_t{date->tm_year} + 1900 + _FloorDiv(date->tm_mon, 12);
    // The safe year is chosen for the year after month carry, so January 2050 given as tm_mon 12
    // of 2049 maps by the calendar of 2050.
    const int safe = safe_year(year);
    struct tm copy = *date;
    copy.tm_mon = static_cast<int>(date->tm_mon - _FloorDiv(date->tm_mon, 12) * 12);
    copy.tm_year = safe - 1900;
    Time64_T time = static_cast<Time64_T>(mktime(&copy));
    // Days or hours out of range may have carried the normalised date into a neighbouring year.
    const int64_t carried = int64_t{copy.tm_year} - (safe - 1900);
    const int64_t tmYear = year - 1900 + carried;
    if (tmYear < INT_MIN || tmYear > INT_MAX) {
        errno = EOVERFLOW;
        // Returns -1 on failure, the value mktime uses to report that it failed.
        return -1;
    }
    // Moves the result from the safe year back to the real year by whole days between their
    // January 1st dates.
    time += (_DaysFromCivil(year, 1) - _DaysFromCivil(safe, 1)) * SECONDS_PER_DAY;
    copy.tm_year = static_cast<int>(tmYear);
    *date = copy;
    return time;
}

Time64_T timelocal64(struct tm* date) {
    return mktime64(date);
}

char* asctime64_r(const struct tm* date, char* result) {
    ORVANE_CHECK_CONTRACT(date != nullptr);
    ORVANE_CHECK_CONTRACT(result != nullptr);
    // Both values index the name tables, so out-of-range values return NULL before any lookup.
    if (!valid_tm_wday(date) || !valid_tm_mon(date)) {
        return NULL;
    }
    // Gives text such as "Thu Jan  1 00:00:00 1970\n"; the year is printed as long long so tm_year
    // + 1900 cannot overflow an int.
    std::snprintf(result, ASCTIME64_BUFFER_SIZE, "%.3s %.3s%3d %.2d:%.2d:%.2d %lld\n", WEEKDAY_NAMES[date->tm_wday],
                  MONTH_NAMES[date->tm_mon], date->tm_mday, date->tm_hour, date->tm_min, date->tm_sec,
                  static_cast<long long>(date->tm_year) + 1900);
    return result;
}

char* asctime64(const struct tm* date) {
    return asctime64_r(date, g_staticText);
}

char* ctime64_r(const Time64_T* time, char* result) {
    struct tm date;
    if (localtime64_r(time, &date) == NULL) {
        return NULL;
    }
    return asctime64_r(&date, result);
}

char* ctime64(const Time64_T* time) {
    tzset();
    if (localtime64_r(time, &g_staticDate) == NULL) {
        return NULL;
    }
    return asctime64(&g_staticDate);
}

int cmp_date(const struct tm* left, const struct tm* right) {
    ORVANE_CHECK_CONTRACT(left != nullptr && right != nullptr);
    // Compares year through second only; tm_wday, tm_yday and tm_isdst are ignored, and
    // unnormalised fields compare as they stand.
    const int leftFields[] = {left->tm_year, left->tm_mon, left->tm_mday, left->tm_hour, left->tm_min, left->tm_sec};
    const int rightFields[] = {right->tm_year, right->tm_mon, right->tm_mday,
                               right->tm_hour, right->tm_min, right->tm_sec};
    for (std::size_t i = 0; i < sizeof(leftFields) / sizeof(leftFields[0]); ++i) {
        if (leftFields[i] != rightFields[i]) {
            return leftFields[i] < rightFields[i] ? -1 : 1;
        }
    }
    return 0;
}

int date_in_safe_range(const struct tm* date, Time64_T min, Time64_T max) {
    struct tm minDate;
    struct tm maxDate;
    // When either bound cannot be converted, the date counts as out of range.
    if (gmtime64_r(&min, &minDate) == NULL || gmtime64_r(&max, &maxDate) == NULL) {
        return 0;
    }
    return cmp_date(date, &minDate) >= 0 && cmp_date(date, &maxDate) <= 0;
}

struct tm* fake_localtime_r(const time_t* time, struct tm* result) {
    ORVANE_CHECK_CONTRACT(result != NULL);
    // On null input or failure the result is zeroed, so callers never read stale fields.
    if (time == nullptr || localtime_r(time, result) == nullptr) {
        std::memset(result, 0, sizeof(*result));
        return NULL;
    }
    return result;
}

struct tm* fake_gmtime_r(const time_t* time, struct tm* result) {
    ORVANE_CHECK_CONTRACT(result != NULL);
    if (time == nullptr || gmtime_r(time, result) == nullptr) {
        std::memset(result, 0, sizeof(*result));
        return NULL;
    }
    return result;
}

void copy_tm_to_TM64(const struct tm* source, TM64* destination) {
    ORVANE_CHECK_CONTRACT(destination != nullptr);
    // A null source yields an all-zero destination instead of a copy.
    if (source == nullptr) {
        std::memset(destination, 0, sizeof(*destination));
    } else {
        *destination = *source;
    }
}

void copy_TM64_to_tm(const TM64* source, struct tm* destination) {
    ORVANE_CHECK_CONTRACT(destination != nullptr);
    if (source == nullptr) {
        std::memset(destination, 0, sizeof(*destination));
    } else {
        *destination = *source;
    }
}

int valid_tm_wday(const struct tm* date) {
    return date->tm_wday >= 0 && date->tm_wday <= 6;
}

int valid_tm_mon(const struct tm* date) {
    return date->tm_mon >= 0 && date->tm_mon <= 11;
}
