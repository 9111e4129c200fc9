#pragma once

#include <cstdint>
#include <string>

namespace Orvane::CppUtils {

// A date-time with its zone: the wall-clock seconds of the zone's own clock (counted as if that
// clock showed UTC, since 1970-01-01T00:00:00) plus the zone's offset in minutes east of UTC.
// The instant is the seconds minus 60 times the offset; comparisons use the instant.
class DateTime {
public:
    // 1970-01-01T00:00:00Z.
    DateTime();
    // Wall-clock seconds of the zone with the given offset, stored unchanged.
    DateTime(int64_t seconds, int timeZoneOffset);
    // ISO 8601 "YYYY-MM-DDThh:mm:ss[.fff][Z|+hh:mm|-hh:mm]"; throws OrvaneException when it does not parse.
    DateTime(const std::string& text);

    // The stored wall-clock seconds (the UTC instant only when the offset is 0).
    int64_t GetEpochTime() const;
    int GetTimeZoneOffset() const;
    bool IsUtc() const;

    // The same instant in UTC.
    DateTime ToUtc() const;
    // The same instant on the clock of the given offset.
    DateTime ToTimeZone(int timeZoneOffset) const;

    // "YYYY-MM-DDThh:mm:ss" then "Z" (UTC with utcAsZ) or "+hh:mm"/"-hh:mm".
    std::string GetIso8601String(bool utcAsZ) const;

    // The machine's current offset from UTC in minutes, daylight saving included.
    static int GetSystemTimeZoneOffset();

    bool operator==(const DateTime& other) const;
    bool operator!=(const DateTime& other) const;

private:
    int64_t _seconds;
    int _timeZoneOffset;
};

bool operator<(const DateTime& left, const DateTime& right);
bool operator<=(const DateTime& left, const DateTime& right);
bool operator>(const DateTime& left, const DateTime& right);
bool operator>=(const DateTime& left, const DateTime& right);

} // namespace Orvane::CppUtils
