/*
 * Parses, converts, formats and compares date-times held as seconds on the zone's own wall clock,
 * plus the zone's offset in minutes. A stored value is local time read as if it were UTC, so
 * formatting breaks the seconds down directly. The instant is seconds minus offset times 60.
 * Conversions and comparisons work on that instant in 128-bit arithmetic, and only narrowing back
 * to 64 bits can throw OutOfRangeException. Parsing reads a fixed "YYYY-MM-DDThh:mm:ss" prefix,
 * then an optional fraction, then an optional "Z" or "+hh:mm"/"-hh:mm".
 */
#include "CppUtils/DateTime.h"

#include "CppUtils/OrvaneException.h"
#include "CppUtils/StringUtils.h"
#include "CppUtils/time64.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <ctime>

namespace Orvane::CppUtils {

namespace {

// "YYYY-MM-DDThh:mm:ss" is read as a fixed layout; what follows starts here.
const std::size_t DATE_TIME_LENGTH = 19;
// Sign, two hour digits, colon, two minute digits.
const std::size_t ZONE_LENGTH = 6;

bool _IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads two ASCII digits that the caller has already checked, for example "05" at index gives 5.
int _DigitPair(const std::string& text, std::size_t index) {
    return (text[index] - '0') * 10 + (text[index + 1] - '0');
}

// Reads a "+hh:mm" or "-hh:mm" zone at `index`; anything shorter or otherwise shaped is refused
// before a character past the end could be looked at.
int _ParseZoneOffset(const std::string& text, std::size_t index) {
    // The caller calls this only with index below the size, so the subtraction cannot wrap. The
    // length test runs first, so no character past the end is read. The sign is checked by the
    // caller. Example: "+05:30" gives 330 and "-05:30" gives -330.
    if (text.size() - index < ZONE_LENGTH || !_IsDigit(text[index + 1]) || !_IsDigit(text[index + 2]) ||
        text[index + 3] != ':' || !_IsDigit(text[index + 4]) || !_IsDigit(text[index + 5])) {
        throw OrvaneException("Invalid ISO8601 time zone string");
    }
    const int minutes = _DigitPair(text, index + 1) * 60 + _DigitPair(text, index + 4);
    return text[index] == '-' ? -minutes : minutes;
}

DateTime _ParseIso8601DateTimeStr(const std::string& text) {
    // The suffix is read from fixed position 19, so the date fields are expected at full width.
    if (text.size() < DATE_TIME_LENGTH) {
        throw OrvaneException("Unsupported or invalid ISO8601 date time string");
    }
    int year = 0;
    int month = 0;
    int day = 0;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    // %d accepts any width and sign, so only the count of converted fields is checked here; what
    // follows is judged from position 19. Example: "2024-02-30T10:00:00Z" is accepted, and day 30
    // carries over into March in timegm64.
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hours, &minutes, &seconds) != 6) {
        throw OrvaneException("Invalid ISO8601 date time string");
    }
    // The month selects a calendar table entry; the other fields carry over arithmetically.
    if (month < 1 || month > 12 || year < INT_MIN + 1900) {
        throw OrvaneException("Invalid ISO8601 date time string");
    }

    std::size_t index = DATE_TIME_LENGTH;
    // Fractions of a second are dropped.
    if (index < text.size() && text[index] == '.') {
        ++index;
        while (index < text.size() && _IsDigit(text[index])) {
            ++index;
        }
    }

    int offset = 0;
    std::size_t end = index;
    // A sign starts a zone offset and 'Z' means UTC. With no zone at all the offset stays 0, the
    // same as 'Z'.
    if (index < text.size() && (text[index] == '+' || text[index] == '-')) {
        offset = _ParseZoneOffset(text, index);
        end = index + ZONE_LENGTH;
    } else if (index < text.size() && text[index] == 'Z') {
        end = index + 1;
    }
    // Any text left after the zone is rejected, for example the 'x' in
    // "2024-01-01T00:00:00+01:00x".
    if (end != text.size()) {
        throw OrvaneException("Invalid ISO8601 date time string: unexpected characters at the end");
    }

    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hours;
    fields.tm_min = minutes;
    fields.tm_sec = seconds;
    // timegm64 reads the local fields as UTC, which yields wall-clock seconds rather than the
    // instant. For example, "1970-01-01T01:00:00+01:00" stores 3600 with offset 60, and its
    // instant is 0.
    return DateTime(timegm64(&fields), offset);
}

[[noreturn]] void _ThrowOutOfRange() {
    throw OutOfRangeException("Date time out of range");
}

// The instant of a wall-clock time, exact for every stored value.
__int128 _Instant(int64_t seconds, int offset) {
    // Any int64 value minus any int offset times 60 fits in 128 bits, so this never overflows.
    return static_cast<__int128>(seconds) - static_cast<__int128>(offset) * 60;
}

int64_t _ToInt64(__int128 value) {
    if (value < INT64_MIN || value > INT64_MAX) {
        _ThrowOutOfRange();
    }
    return static_cast<int64_t>(value);
}

} // namespace

DateTime::DateTime() : _seconds(0), _timeZoneOffset(0) {}

DateTime::DateTime(int64_t seconds, int timeZoneOffset) : _seconds(seconds), _timeZoneOffset(timeZoneOffset) {}

DateTime::DateTime(const std::string& text) : DateTime(_ParseIso8601DateTimeStr(text)) {}

int64_t DateTime::GetEpochTime() const {
    return _seconds;
}

int DateTime::GetTimeZoneOffset() const {
    return _timeZoneOffset;
}

bool DateTime::IsUtc() const {
    return _timeZoneOffset == 0;
}

DateTime DateTime::ToUtc() const {
    // Example: 3600 seconds at offset 60 becomes 0 seconds at offset 0.
    return DateTime(_ToInt64(_Instant(_seconds, _timeZoneOffset)), 0);
}

DateTime DateTime::ToTimeZone(int timeZoneOffset) const {
    const __int128 instant = _Instant(_seconds, _timeZoneOffset);
    // The instant shifted onto the target zone's clock. Example: instant 0 moved to offset -300
    // gives -18000 seconds at offset -300.
    return DateTime(_ToInt64(instant + static_cast<__int128>(timeZoneOffset) * 60), timeZoneOffset);
}

std::string DateTime::GetIso8601String(bool utcAsZ) const {
    // The seconds already are the zone's own clock: no zone conversion here.
    struct tm fields;
    // gmtime64_r fails when the year does not fit the structure's int field.
    if (gmtime64_r(&_seconds, &fields) == nullptr) {
        _ThrowOutOfRange();
    }
    std::string text = StringUtils::FormatString("%04lld-%02d-%02dT%02d:%02d:%02d",
                                                 static_cast<long long>(fields.tm_year) + 1900, fields.tm_mon + 1,
                                                 fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    if (_timeZoneOffset == 0 && utcAsZ) {
        return text + "Z";
    }
    // The absolute value is taken in long long, so negating INT_MIN cannot overflow. Offset -330
    // prints "-05:30". Offset 0 with utcAsZ false prints "+00:00".
    const long long absoluteOffset = _timeZoneOffset < 0 ? -static_cast<long long>(_timeZoneOffset)
                                                         : static_cast<long long>(_timeZoneOffset);
    return text + StringUtils::FormatString("%c%02lld:%02lld", _timeZoneOffset < 0 ? '-' : '+', absoluteOffset / 60,
                                            absoluteOffset % 60);
}

int DateTime::GetSystemTimeZoneOffset() {
    // The zone's own offset for now, daylight saving included (also for half-hour shifts).
    const time_t now = time(nullptr);
    struct tm local;
    // If the local time cannot be determined, the result is 0 (UTC). tm_gmtoff counts seconds east
    // of UTC, so dividing by 60 gives minutes.
    if (localtime_r(&now, &local) == nullptr) {
        return 0;
    }
    return static_cast<int>(local.tm_gmtoff / 60);
}

bool DateTime::operator==(const DateTime& other) const {
    // Equality compares instants, so the same moment in different zones is equal: 3600 at offset
    // 60 equals 0 at offset 0.
    return _Instant(_seconds, _timeZoneOffset) == _Instant(other._seconds, other._timeZoneOffset);
}

bool DateTime::operator!=(const DateTime& other) const {
    return !(*this == other);
}

// Orders by instant, consistent with ==; the other relational operators are all built on this one.
bool operator<(const DateTime& left, const DateTime& right) {
    return _Instant(left.GetEpochTime(), left.GetTimeZoneOffset()) <
           _Instant(right.GetEpochTime(), right.GetTimeZoneOffset());
}

bool operator<=(const DateTime& left, const DateTime& right) {
    return !(right < left);
}

bool operator>(const DateTime& left, const DateTime& right) {
    return right < left;
}

bool operator>=(const DateTime& left, const DateTime& right) {
    return !(left < right);
}

} // namespace Orvane::CppUtils
