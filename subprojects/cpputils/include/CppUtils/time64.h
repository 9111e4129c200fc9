#pragma once

// Calendar functions on 64-bit seconds since 1970-01-01T00:00:00Z, correct far beyond 2038 and
// before 1901 (proleptic Gregorian calendar, no leap seconds). The local-time functions use the
// platform's conversions only for years it handles safely.

#include <cstdint>
#include <ctime>

typedef int64_t Time64_T;
// The broken-down time these functions work on is the platform's own structure.
typedef struct tm TM64;

// Broken-down UTC time to seconds. The fields need not be normalised: out-of-range fields carry
// over arithmetically (a month outside 0-11 moves the year).
Time64_T timegm64(const struct tm* date);
// Seconds to broken-down UTC time; null with errno EOVERFLOW when the year does not fit.
struct tm* gmtime64_r(const Time64_T* time, struct tm* result);
// gmtime64_r into one process-wide structure (not thread-safe).
struct tm* gmtime64(const Time64_T* time);

// The platform's mktime, safe for all years; normalises the structure in place.
Time64_T mktime64(struct tm* date);
Time64_T timelocal64(struct tm* date);
// The platform's localtime_r, safe for all years; null on failure.
struct tm* localtime64_r(const Time64_T* time, struct tm* result);
// tzset, then localtime64_r into one process-wide structure (not thread-safe).
struct tm* localtime64(const Time64_T* time);

// "Www Mmm dd hh:mm:ss yyyy\n"; null when the weekday or month is out of range.
// The buffer must hold at least ASCTIME64_BUFFER_SIZE bytes.
constexpr int ASCTIME64_BUFFER_SIZE = 35;
char* asctime64_r(const struct tm* date, char* result);
char* asctime64(const struct tm* date);
char* ctime64_r(const Time64_T* time, char* result);
char* ctime64(const Time64_T* time);

// Field-by-field comparison, year first: negative, zero or positive.
int cmp_date(const struct tm* left, const struct tm* right);
// True when the platform's 32-bit time functions can handle the date.
int date_in_safe_range(const struct tm* date, Time64_T min, Time64_T max);
// The platform's conversions copied into the caller's structure; null (output cleared) on failure.
struct tm* fake_localtime_r(const time_t* time, struct tm* result);
struct tm* fake_gmtime_r(const time_t* time, struct tm* result);
// Structure copies; a null source clears the destination.
void copy_tm_to_TM64(const struct tm* source, TM64* destination);
void copy_TM64_to_tm(const TM64* source, struct tm* destination);
int valid_tm_wday(const struct tm* date);
int valid_tm_mon(const struct tm* date);
