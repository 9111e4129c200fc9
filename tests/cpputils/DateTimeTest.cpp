/*
 * Checks DateTime parsing, writing, zone conversion and comparison, with timegm and the system
 * date command as oracles. A value holds wall-clock seconds plus an offset in minutes. Equality
 * and ordering use the instant those two give, while conversions keep the instant and change the
 * offset. Parameterised suites list refused texts with their exact messages, and texts that must
 * write back unchanged. A fuzz loop feeds damaged texts, and the time-zone suite saves and
 * restores TZ around each case.
 */
#include "CppUtils/DateTime.h"
#include "CppUtils/OrvaneException.h"

#include "TestPaths.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <typeinfo>
#include <unistd.h>

using Orvane::CppUtils::DateTime;
using Orvane::CppUtils::OrvaneException;
using Orvane::CppUtils::OutOfRangeException;

namespace {

// Wall-clock seconds of a UTC calendar date, from the C library (the oracle for these tests).
int64_t UtcSeconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    // timegm reads the fields as UTC and normalises out-of-range values, which the carry-over test
    // relies on.
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return static_cast<int64_t>(timegm(&fields));
}

// The message of the exception the text constructor throws; it must be OrvaneException itself.
std::string ParseFailure(const std::string& text) {
    try {
        DateTime value(text);
        // A text that parses returns its written form, so a wrongly accepted text shows up in the
        // failure message.
        return "parsed as " + value.GetIso8601String(true);
    } catch (const OrvaneException& e) {
        // The exact type check refuses subclasses such as OutOfRangeException.
        EXPECT_EQ(typeid(e), typeid(OrvaneException)) << text;
        return e.what();
    }
}

TEST(DateTimeTest, DefaultIsEpochUtc) {
    const DateTime value;
    EXPECT_EQ(value.GetEpochTime(), 0);
    EXPECT_EQ(value.GetTimeZoneOffset(), 0);
    EXPECT_TRUE(value.IsUtc());
    EXPECT_EQ(value.GetIso8601String(true), "1970-01-01T00:00:00Z");
}

TEST(DateTimeTest, ParsesZoneFormsAndKeepsWallClockSeconds) {
    const int64_t tenOClock = UtcSeconds(2020, 1, 1, 10);
    const DateTime zulu("2020-01-01T10:00:00Z");
    const DateTime bare("2020-01-01T10:00:00");
    const DateTime plusTwo("2020-01-01T12:00:00+02:00");
    EXPECT_EQ(zulu.GetEpochTime(), tenOClock);
    EXPECT_EQ(zulu.GetTimeZoneOffset(), 0);
    EXPECT_EQ(bare.GetEpochTime(), tenOClock);
    EXPECT_EQ(bare.GetTimeZoneOffset(), 0);
    // The epoch time keeps the written 12:00. The offset of 120 minutes makes it the same instant
    // as 10:00Z.
    EXPECT_EQ(plusTwo.GetEpochTime(), UtcSeconds(2020, 1, 1, 12));
    EXPECT_EQ(plusTwo.GetTimeZoneOffset(), 120);
    EXPECT_FALSE(plusTwo.IsUtc());
    EXPECT_TRUE(plusTwo == zulu);
    EXPECT_FALSE(plusTwo != zulu);
}

TEST(DateTimeTest, NegativeOffsetsCarryTheSignIntoTheMinutes) {
    // The sign covers the whole offset: -05:30 is -(5*60+30) = -330, not -300+30.
    EXPECT_EQ(DateTime("2020-01-01T10:00:00-00:30").GetTimeZoneOffset(), -30);
    EXPECT_EQ(DateTime("2020-01-01T10:00:00-05:30").GetTimeZoneOffset(), -330);
    EXPECT_EQ(DateTime("2020-01-01T10:00:00+05:45").GetTimeZoneOffset(), 345);
    EXPECT_EQ(DateTime("2020-01-01T10:00:00-00:00").GetTimeZoneOffset(), 0);
}

TEST(DateTimeTest, FractionsOfASecondAreDropped) {
    EXPECT_EQ(DateTime("2020-01-01T10:00:00.123Z"), DateTime("2020-01-01T10:00:00Z"));
    // A fraction of .999 is cut off, not rounded up.
    EXPECT_EQ(DateTime("2020-01-01T10:00:00.999").GetEpochTime(), UtcSeconds(2020, 1, 1, 10));
    EXPECT_EQ(DateTime("2020-01-01T10:00:00.5+01:00").GetTimeZoneOffset(), 60);
}

TEST(DateTimeTest, OutOfRangeFieldsOtherThanMonthCarryOver) {
    // Day 32 of January becomes 1 February, and hour 24 of 31 December becomes the next year.
    EXPECT_EQ(DateTime("2020-01-32T00:00:00Z").GetEpochTime(), UtcSeconds(2020, 2, 1));
    EXPECT_EQ(DateTime("2020-12-31T24:00:00Z").GetEpochTime(), UtcSeconds(2021, 1, 1));
    // Day 00 of March is the last day of February, the 29th in 2020, and second 60 becomes minute
    // 1.
    EXPECT_EQ(DateTime("2020-03-00T00:00:60Z").GetEpochTime(), UtcSeconds(2020, 2, 29, 0, 1));
}

struct RefusedCase {
    const char* text;
    const char* message;
};

class DateTimeRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(DateTimeRefusedTest, FailsWithExactMessage) {
    EXPECT_EQ(ParseFailure(GetParam().text), GetParam().message);
}

// Messages that the refused cases must match verbatim.
const char UNSUPPORTED[] = "Unsupported or invalid ISO8601 date time string";
const char INVALID[] = "Invalid ISO8601 date time string";
const char INVALID_ZONE[] = "Invalid ISO8601 time zone string";
const char TRAILING[] = "Invalid ISO8601 date time string: unexpected characters at the end";

// Short texts give UNSUPPORTED. A space or a lowercase t as the separator gives INVALID. A zone
// without a colon or without full digits gives INVALID_ZONE. Anything after a complete time or
// zone gives TRAILING, and that includes a lowercase z.
INSTANTIATE_TEST_SUITE_P(
    DateTime, DateTimeRefusedTest,
    ::testing::Values(RefusedCase{"", UNSUPPORTED}, RefusedCase{"2020-01-01T10:00", UNSUPPORTED},
                      RefusedCase{"2020-01-01 10:00:00Z", INVALID}, RefusedCase{"2020-01-01t10:00:00Z", INVALID},
                      RefusedCase{"abcdefghijklmnopqrstuvwxyz", INVALID},
                      // Months select a calendar table entry: outside 01-12 they are refused.
                      RefusedCase{"2020-13-01T10:00:00Z", INVALID}, RefusedCase{"2020-00-01T10:00:00Z", INVALID},
                      RefusedCase{"2020--1-01T10:00:00Z", INVALID}, RefusedCase{"2020-99-01T10:00:00Z", INVALID},
                      RefusedCase{"-2147483648-01-01T00:00:00Z", INVALID},
                      RefusedCase{"2020-01-01T10:00:00+0200", INVALID_ZONE},
                      RefusedCase{"2020-01-01T10:00:00+ab:cd", INVALID_ZONE},
                      // Zones shorter than sign, hh, colon, mm are refused without reading past the text.
                      RefusedCase{"2020-01-01T10:00:00+2:00", INVALID_ZONE},
                      RefusedCase{"2020-01-01T10:00:00+2:00x", INVALID_ZONE},
                      RefusedCase{"2020-01-01T10:00:00+02:0", INVALID_ZONE},
                      RefusedCase{"2020-01-01T10:00:00-", INVALID_ZONE}, RefusedCase{"2020-01-01T10:00:00+", INVALID_ZONE},
                      RefusedCase{"2020-01-01T10:00:00.5+1", INVALID_ZONE},
                      RefusedCase{"2020-01-01T10:00:00+02:00:00", TRAILING},
                      RefusedCase{"2020-01-01T10:00:00Zx", TRAILING}, RefusedCase{"2020-01-01T10:00:00 ", TRAILING},
                      RefusedCase{"2020-01-01T10:00:00z", TRAILING}, RefusedCase{"2020-01-01T10:00:00.12.3", TRAILING}));

TEST(DateTimeTest, ArbitraryTextEitherParsesOrThrowsOrvaneException) {
    // Texts near the accepted shape, cut at every length: under the sanitizers any read past the
    // text or arithmetic overflow fails the test.
    const std::string alphabet = "0123456789-+:TZ.u \x7f";
    const std::string base = "2020-12-31T23:59:59.999+14:00";
    // A fixed seed keeps the generated texts the same on every run.
    std::mt19937 random(20261212);
    for (int i = 0; i < 20000; ++i) {
        // Lengths run up to three past the base text, and substr clamps those to the whole text.
        std::string text = base.substr(0, random() % (base.size() + 4));
        // Up to three characters are replaced, using an alphabet that includes a space and a DEL
        // byte.
        const int edits = static_cast<int>(random() % 4);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            text[random() % text.size()] = alphabet[random() % alphabet.size()];
        }
        // Only OrvaneException is caught; any other exception escapes and fails the test.
        try {
            const DateTime value(text);
            (void)value.GetIso8601String(true);
        } catch (const OrvaneException&) {
        }
    }
}

TEST(DateTimeTest, EmbeddedNulIsTrailingText) {
    // The length 21 keeps the NUL after the Z. The parser must therefore go by the string's length
    // rather than stop at the NUL.
    EXPECT_EQ(ParseFailure(std::string("2020-01-01T10:00:00Z\0", 21)), TRAILING);
}

class DateTimeRoundTripTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DateTimeRoundTripTest, WritesBackWhatWasRead) {
    const std::string text = GetParam();
    // Texts ending in Z are written in the Z form and the rest with a numeric offset, so +00:00
    // comes back as +00:00.
    const bool zulu = text.back() == 'Z';
    EXPECT_EQ(DateTime(text).GetIso8601String(zulu), text);
}

INSTANTIATE_TEST_SUITE_P(DateTime, DateTimeRoundTripTest,
                         ::testing::Values("2020-01-01T10:00:00Z", "2020-01-01T10:00:00+00:00",
                                           "2020-01-01T10:00:00-00:30", "2020-06-15T23:59:59-05:30",
                                           "2000-02-29T12:00:00+01:00", "2100-03-01T00:00:00Z",
                                           "2100-02-28T23:59:59+14:00", "1901-12-13T20:45:51Z",
                                           "1901-01-01T00:00:00-12:00", "2037-12-31T23:59:59Z",
                                           "2038-01-19T03:14:08Z", "2038-06-01T00:00:00+10:30",
                                           "2106-02-07T06:28:16Z", "2106-12-31T23:59:59+05:45",
                                           "9999-12-31T23:59:59Z", "1850-07-04T12:00:00-04:56",
                                           "1000-01-01T00:00:00Z", "1969-12-31T23:59:59Z"));

TEST(DateTimeTest, WritesCalendarDatesFarFromTheEpoch) {
    struct Case {
        int year, month, day;
        const char* text;
    };
    const Case cases[] = {
        {1901, 1, 1, "1901-01-01T00:00:00Z"}, {1850, 3, 1, "1850-03-01T00:00:00Z"},
        {2037, 12, 31, "2037-12-31T00:00:00Z"}, {2038, 1, 20, "2038-01-20T00:00:00Z"},
        {2100, 3, 1, "2100-03-01T00:00:00Z"}, {2106, 2, 8, "2106-02-08T00:00:00Z"},
        {9999, 12, 31, "9999-12-31T00:00:00Z"}, {1600, 2, 29, "1600-02-29T00:00:00Z"},
    };
    for (const Case& c : cases) {
        // Each date is checked both ways, seconds to text and text to seconds. 1600 is a leap year
        // and 2100 is not, so 1 March 2100 follows 28 February.
        EXPECT_EQ(DateTime(UtcSeconds(c.year, c.month, c.day), 0).GetIso8601String(true), c.text);
        EXPECT_EQ(DateTime(c.text).GetEpochTime(), UtcSeconds(c.year, c.month, c.day)) << c.text;
    }
}

TEST(DateTimeTest, UtcWithAndWithoutZ) {
    const DateTime value("2020-01-01T10:00:00Z");
    EXPECT_EQ(value.GetIso8601String(true), "2020-01-01T10:00:00Z");
    EXPECT_EQ(value.GetIso8601String(false), "2020-01-01T10:00:00+00:00");
    EXPECT_EQ(DateTime(0, -330).GetIso8601String(true), "1970-01-01T00:00:00-05:30");
    EXPECT_EQ(DateTime(0, 60).GetIso8601String(true), "1970-01-01T00:00:00+01:00");
}

TEST(DateTimeTest, ValuesBeyondTheFixedLayoutAreWrittenWhole) {
    // Years past 9999 keep all their digits.
    EXPECT_EQ(DateTime(UtcSeconds(10000, 1, 1), 0).GetIso8601String(true), "10000-01-01T00:00:00Z");
    EXPECT_EQ(DateTime(UtcSeconds(275760, 9, 13), 0).GetIso8601String(true), "275760-09-13T00:00:00Z");
    // 100000 minutes are 1666 hours and 40 minutes. INT_MIN minutes are 35791394 hours and 8
    // minutes, and INT_MAX minutes are 35791394 hours and 7 minutes.
    EXPECT_EQ(DateTime(0, 100000).GetIso8601String(true), "1970-01-01T00:00:00+1666:40");
    EXPECT_EQ(DateTime(0, INT_MIN).GetIso8601String(true), "1970-01-01T00:00:00-35791394:08");
    EXPECT_EQ(DateTime(0, INT_MAX).GetIso8601String(false), "1970-01-01T00:00:00+35791394:07");
}

TEST(DateTimeTest, ValuesWhoseYearCannotBeHeldAreRefused) {
    try {
        // INT64_MAX seconds lies beyond any year the writer can hold, so writing throws with this
        // exact message.
        DateTime(INT64_MAX, 0).GetIso8601String(true);
        ADD_FAILURE() << "expected OutOfRangeException";
    } catch (const OutOfRangeException& e) {
        EXPECT_STREQ(e.what(), "Date time out of range");
    }
    EXPECT_THROW(DateTime(INT64_MIN, 0).GetIso8601String(true), OutOfRangeException);
}

TEST(DateTimeTest, ToUtcAndToTimeZoneKeepTheInstant) {
    const DateTime noonPlusTwo("2020-01-01T12:00:00+02:00");
    // ToUtc subtracts the offset: 12:00 less 120 minutes is 10:00, with offset 0.
    const DateTime utc = noonPlusTwo.ToUtc();
    EXPECT_EQ(utc.GetEpochTime(), UtcSeconds(2020, 1, 1, 10));
    EXPECT_EQ(utc.GetTimeZoneOffset(), 0);
    EXPECT_EQ(utc, noonPlusTwo);

    const DateTime tenZulu("2020-01-01T10:00:00Z");
    // ToTimeZone adds the new offset: 10:00 plus -300 minutes is 05:00.
    const DateTime eastern = tenZulu.ToTimeZone(-300);
    EXPECT_EQ(eastern.GetEpochTime(), UtcSeconds(2020, 1, 1, 5));
    EXPECT_EQ(eastern.GetTimeZoneOffset(), -300);
    EXPECT_EQ(eastern, tenZulu);
    EXPECT_EQ(eastern.GetIso8601String(true), "2020-01-01T05:00:00-05:00");

    // Across the New Year and the 2038 boundary.
    EXPECT_EQ(DateTime("2037-12-31T23:30:00-01:00").ToUtc().GetIso8601String(true), "2038-01-01T00:30:00Z");
    // 630 minutes are 10 hours 30 minutes, and 03:14:08 plus that is 13:44:08.
    EXPECT_EQ(DateTime("2038-01-19T03:14:08Z").ToTimeZone(630).GetIso8601String(true), "2038-01-19T13:44:08+10:30");
}

TEST(DateTimeTest, ConversionsThatLeave64BitsAreRefused) {
    // Undoing an offset of 1 subtracts 60 seconds from INT64_MIN, which leaves the 64-bit range.
    // The next two cases go past INT64_MAX in the same way.
    EXPECT_THROW(DateTime(INT64_MIN, 1).ToUtc(), OutOfRangeException);
    EXPECT_THROW(DateTime(INT64_MAX, -1).ToUtc(), OutOfRangeException);
    EXPECT_THROW(DateTime(INT64_MAX, 0).ToTimeZone(1), OutOfRangeException);
    // Moving away from the limit stays in range and gives INT64_MAX less 60.
    EXPECT_EQ(DateTime(INT64_MAX, 1).ToUtc().GetEpochTime(), INT64_MAX - 60);
}

TEST(DateTimeTest, ComparisonsUseTheInstant) {
    const DateTime a("2020-01-01T12:00:00+02:00");
    const DateTime b("2020-01-01T10:00:00Z");
    const DateTime later("2020-01-01T10:00:01Z");
    // 11:00+05:00 is 06:00Z, which is earlier than b even though its clock reads later.
    const DateTime laterWallClockEarlierInstant("2020-01-01T11:00:00+05:00");
    EXPECT_TRUE(a <= b);
    EXPECT_TRUE(a >= b);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(a > b);
    EXPECT_TRUE(a < later);
    EXPECT_TRUE(later > a);
    EXPECT_TRUE(laterWallClockEarlierInstant < b);
    EXPECT_TRUE(b > laterWallClockEarlierInstant);
    // Extreme values compare without overflow.
    EXPECT_TRUE(DateTime(INT64_MAX, INT_MIN) > DateTime(INT64_MAX, INT_MAX));
    EXPECT_TRUE(DateTime(INT64_MIN, INT_MAX) < DateTime(INT64_MIN, 0));
    EXPECT_TRUE(DateTime(INT64_MIN, 0) < DateTime(INT64_MAX, 0));
}

// The zone's offset as the system's own date tool reports it for now, in minutes.
int OracleOffsetMinutes(const std::string& zone) {
    std::string output;
    // TZ is set on the command line only, so the oracle's zone does not depend on the process
    // environment.
    const int status = Orvane::Test::RunCommand("TZ=" + Orvane::Test::ShellQuote(zone) + " date +%z", &output);
    EXPECT_EQ(status, 0);
    EXPECT_GE(output.size(), 5u) << output;
    const int sign = output[0] == '-' ? -1 : 1;
    // date +%z prints the sign followed by hhmm, so -0330 gives -(3*60+30) = -210.
    return sign * (std::stoi(output.substr(1, 2)) * 60 + std::stoi(output.substr(3, 2)));
}

class SystemTimeZoneOffsetTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // The previous TZ value, and whether it existed at all, are saved so TearDown can restore
        // or remove it.
        const char* previous = std::getenv("TZ");
        _hadTz = previous != nullptr;
        _previousTz = previous ? previous : "";
    }
    void TearDown() override {
        if (_hadTz) {
            setenv("TZ", _previousTz.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // tzset makes the C library read the restored TZ, so later tests do not keep this test's
        // zone.
        tzset();
    }

private:
    bool _hadTz = false;
    std::string _previousTz;
};

TEST_P(SystemTimeZoneOffsetTest, MatchesTheSystemDateTool) {
    const std::string zone = GetParam();
    // UTC needs no zone file. Other zones are skipped where the zone data is missing.
    if (zone != "UTC" && access(("/usr/share/zoneinfo/" + zone).c_str(), R_OK) != 0) {
        GTEST_SKIP() << "no time-zone data for " << zone;
    }
    setenv("TZ", zone.c_str(), 1);
    // tzset makes the new TZ take effect before DateTime reads the system offset.
    tzset();
    const int expected = OracleOffsetMinutes(zone);
    EXPECT_EQ(DateTime::GetSystemTimeZoneOffset(), expected) << zone;
}

// Lord Howe shifts by 30 minutes for daylight saving; St. John's and Kolkata have half-hour offsets,
// Kathmandu a 45-minute one, and the Americas lie west of UTC.
INSTANTIATE_TEST_SUITE_P(DateTime, SystemTimeZoneOffsetTest,
                         ::testing::Values("UTC", "Australia/Lord_Howe", "America/St_Johns", "Asia/Kolkata",
                                           "Asia/Kathmandu", "America/New_York", "Europe/Berlin",
                                           "Pacific/Kiritimati"));

TEST(DateTimeTest, LordHoweDaylightSavingIsHalfAnHour) {
    if (access("/usr/share/zoneinfo/Australia/Lord_Howe", R_OK) != 0) {
        GTEST_SKIP() << "no time-zone data for Lord Howe";
    }
    // Both of Lord Howe's offsets, whichever season the test runs in: +10:30 standard, +11:00 summer.
    setenv("TZ", "Australia/Lord_Howe", 1);
    tzset();
    const int offset = DateTime::GetSystemTimeZoneOffset();
    EXPECT_TRUE(offset == 630 || offset == 660) << offset;
    unsetenv("TZ");
    tzset();
}

} // namespace
