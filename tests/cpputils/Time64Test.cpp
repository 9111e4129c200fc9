/*
 * Tests the 64-bit time functions against the C library. gmtime64_r and timegm64 are checked over
 * sample seconds from year 0 out to the limits of an int tm_year, and localtime64_r and mktime64
 * in real zones. The tests also cover the asctime64 and ctime64 text, overflow reported through a
 * null result and EOVERFLOW, and helper functions. LibcUtc provides the reference values, and
 * LocalZoneTest sets TZ for one test and removes it in TearDown.
 */
#include "CppUtils/time64.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The C library's own 64-bit conversions are the oracle wherever they reach.
struct tm LibcUtc(int64_t seconds) {
    // The cast keeps the full value only where time_t is 64 bits wide, which the far samples rely
    // on.
    const time_t t = static_cast<time_t>(seconds);
    struct tm result = {};
    EXPECT_NE(gmtime_r(&t, &result), nullptr);
    return result;
}

// tm_isdst and tm_gmtoff are not compared here, and callers check them separately where they
// matter.
void ExpectSameFields(const struct tm& actual, const struct tm& expected, const std::string& context) {
    EXPECT_EQ(actual.tm_year, expected.tm_year) << context;
    EXPECT_EQ(actual.tm_mon, expected.tm_mon) << context;
    EXPECT_EQ(actual.tm_mday, expected.tm_mday) << context;
    EXPECT_EQ(actual.tm_hour, expected.tm_hour) << context;
    EXPECT_EQ(actual.tm_min, expected.tm_min) << context;
    EXPECT_EQ(actual.tm_sec, expected.tm_sec) << context;
    EXPECT_EQ(actual.tm_wday, expected.tm_wday) << context;
    EXPECT_EQ(actual.tm_yday, expected.tm_yday) << context;
}

// Seconds that cover leap and century years, both sides of 1901, 1970, 2038 and 2106.
std::vector<int64_t> SampleSeconds() {
    // 67768036191676799 gives tm_year 2147485547-1900 = INT_MAX, and -67768040609740800 gives
    // tm_year -2147481748-1900 = INT_MIN, so these are the outermost seconds that fit.
    std::vector<int64_t> samples = {0, -1, 1, 86399, 86400, INT32_MAX, int64_t{INT32_MAX} + 1, INT32_MIN,
                                    int64_t{INT32_MIN} - 1, UINT32_MAX, int64_t{UINT32_MAX} + 1,
                                    253402300799LL /* 9999-12-31T23:59:59 */, -62135596800LL /* 0001-01-01 */,
                                    -62167219200LL /* 0000-01-01 */, -62167219201LL, 4102444800LL /* 2100-01-01 */,
                                    951782400LL /* 2000-02-29 */, 67768036191676799LL /* last second of year 2147485547 */,
                                    -67768040609740800LL /* first second of year -2147481748 */};
    // Every 97 days and 13 seconds from 1600 to 2500.
    for (int64_t t = -11676096000LL; t < 16725225600LL; t += 97 * 86400 + 13) {
        samples.push_back(t);
    }
    return samples;
}

TEST(Time64Test, GmtimeAndTimegmAgreeWithTheCLibrary) {
    for (const int64_t seconds : SampleSeconds()) {
        struct tm ours = {};
        ASSERT_NE(gmtime64_r(&seconds, &ours), nullptr) << seconds;
        ExpectSameFields(ours, LibcUtc(seconds), std::to_string(seconds));
        EXPECT_EQ(ours.tm_isdst, 0);
        // timegm64 must invert the conversion, mapping the fields back to the same second.
        EXPECT_EQ(timegm64(&ours), seconds);
    }
}

TEST(Time64Test, OneSecondBeforeTheEpochIsAWednesday) {
    const Time64_T seconds = -1;
    struct tm date = {};
    ASSERT_NE(gmtime64_r(&seconds, &date), nullptr);
    EXPECT_EQ(date.tm_year, 69);
    EXPECT_EQ(date.tm_mon, 11);
    EXPECT_EQ(date.tm_mday, 31);
    EXPECT_EQ(date.tm_hour, 23);
    EXPECT_EQ(date.tm_min, 59);
    EXPECT_EQ(date.tm_sec, 59);
    EXPECT_EQ(date.tm_wday, 3);
    EXPECT_EQ(date.tm_yday, 364);
}

TEST(Time64Test, YearThatDoesNotFitIsOverflow) {
    // One second beyond either outermost sample pushes tm_year outside int, and so do both 64-bit
    // extremes.
    for (const Time64_T seconds : {INT64_MAX, INT64_MIN, Time64_T{67768036191676800LL}, Time64_T{-67768040609740801LL}}) {
        struct tm date;
        errno = 0;
        // errno is cleared first, so that only this call can set it to EOVERFLOW.
        EXPECT_EQ(gmtime64_r(&seconds, &date), nullptr) << seconds;
        EXPECT_EQ(errno, EOVERFLOW);
    }
}

TEST(Time64Test, TimegmCarriesFieldsOutsideTheirRanges) {
    struct tm date = {};
    date.tm_year = 120;
    date.tm_mon = 12; // January of the next year
    date.tm_mday = 1;
    // Month 12 of 2020 (tm_year 120) carries into January 2021.
    EXPECT_EQ(timegm64(&date), 1609459200LL); // 2021-01-01
    date.tm_mon = -1; // December of the year before
    EXPECT_EQ(timegm64(&date), 1575158400LL); // 2019-12-01
    // With extreme values in every field, the C library's timegm is the reference for how the
    // carries add up. libc is a separate copy, so both calls get the same input.
    date.tm_mon = INT_MIN;
    date.tm_mday = INT_MAX;
    date.tm_hour = INT_MAX;
    date.tm_min = INT_MIN;
    date.tm_sec = INT_MAX;
    struct tm libc = date;
    EXPECT_EQ(timegm64(&date), static_cast<int64_t>(timegm(&libc)));
}

class LocalZoneTest : public ::testing::Test {
protected:
    void UseZone(const char* zone) {
        // Skips when the zone file cannot be read.
        if (access((std::string("/usr/share/zoneinfo/") + zone).c_str(), R_OK) != 0) {
            GTEST_SKIP() << "no time-zone data for " << zone;
        }
        setenv("TZ", zone, 1);
        // tzset makes the C library read TZ again.
        tzset();
    }
    void TearDown() override {
        // Removing TZ and calling tzset restores the default zone for later tests.
        unsetenv("TZ");
        tzset();
    }
};

TEST_F(LocalZoneTest, LocaltimeAgreesWithTheCLibraryInsideAndBeyondItsSafeRange) {
    UseZone("America/New_York");
    // Future dates follow today's rules, so the library's own 64-bit conversion is exact there.
    for (int64_t t = 0; t < 16725225600LL; t += 31 * 86400 + 3607) {
        struct tm ours = {};
        ASSERT_NE(localtime64_r(&t, &ours), nullptr) << t;
        const time_t platform = static_cast<time_t>(t);
        struct tm expected = {};
        ASSERT_NE(localtime_r(&platform, &expected), nullptr);
        ExpectSameFields(ours, expected, std::to_string(t));
        // tm_gmtoff is the zone's offset from UTC in seconds, and it must match as well.
        EXPECT_EQ(ours.tm_isdst, expected.tm_isdst) << t;
        EXPECT_EQ(ours.tm_gmtoff, expected.tm_gmtoff) << t;
    }
}

TEST_F(LocalZoneTest, LocaltimeMovesTheYearWhenTheZoneCrossesNewYear) {
    UseZone("America/New_York");
    const Time64_T newYear2500 = 16725225600LL; // 2500-01-01T00:00:00Z, 19:00 on New Year's Eve in New York
    struct tm local = {};
    ASSERT_NE(localtime64_r(&newYear2500, &local), nullptr);
    EXPECT_EQ(local.tm_year, 599);
    EXPECT_EQ(local.tm_mon, 11);
    EXPECT_EQ(local.tm_mday, 31);
    EXPECT_EQ(local.tm_hour, 19);
    // tm_yday 364 is December 31 in a 365-day year.
    EXPECT_EQ(local.tm_yday, 364); // 2499 is not a leap year
}

TEST_F(LocalZoneTest, MktimeIsTheInverseOfLocaltimeForAllYears) {
    UseZone("Australia/Lord_Howe");
    // The samples lie before 1901, inside 1970 to 2038, past 2038, in 2500 and in 1600.
    for (const int64_t t : {int64_t{0}, int64_t{-5000000000LL}, int64_t{2000000000LL}, int64_t{4102444800LL},
                            int64_t{16725225600LL + 180 * 86400}, int64_t{-11676096000LL + 40 * 86400}}) {
        struct tm local = {};
        ASSERT_NE(localtime64_r(&t, &local), nullptr) << t;
        struct tm copy = local;
        // mktime64 must return t and leave already normalised fields unchanged.
        EXPECT_EQ(mktime64(&copy), t) << t;
        ExpectSameFields(copy, local, std::to_string(t));
        EXPECT_EQ(timelocal64(&local), t);
    }
}

TEST_F(LocalZoneTest, MktimeNormalisesFieldsBeyondTheSafeRange) {
    UseZone("UTC");
    struct tm date = {};
    date.tm_year = 3000 - 1900;
    date.tm_mon = 13; // February 3001
    date.tm_mday = 29; // March 1st, 3001 is not a leap year
    // tm_isdst -1 asks mktime64 to work out daylight saving. UTC has none, so the result must
    // equal timegm of the same fields.
    date.tm_isdst = -1;
    struct tm expected = date;
    const Time64_T result = mktime64(&date);
    EXPECT_EQ(result, static_cast<int64_t>(timegm(&expected)));
    EXPECT_EQ(date.tm_year, 3001 - 1900);
    EXPECT_EQ(date.tm_mon, 2);
    EXPECT_EQ(date.tm_mday, 1);
}

TEST(Time64Test, AsctimeTextAndRangeChecks) {
    const Time64_T seconds = 253402300799LL;
    struct tm date = {};
    ASSERT_NE(gmtime64_r(&seconds, &date), nullptr);
    // The buffer must also hold the ten-digit year of the second case.
    char text[ASCTIME64_BUFFER_SIZE];
    ASSERT_NE(asctime64_r(&date, text), nullptr);
    EXPECT_STREQ(text, "Fri Dec 31 23:59:59 9999\n");
    char libcText[64];
    // For a four-digit year the text matches the C library's asctime_r.
    EXPECT_STREQ(text, asctime_r(&date, libcText));

    const Time64_T far = 67768036191676799LL;
    ASSERT_NE(gmtime64_r(&far, &date), nullptr);
    ASSERT_NE(asctime64_r(&date, text), nullptr);
    EXPECT_EQ(std::string(text).substr(std::string(text).size() - 12), " 2147485547\n");

    // tm_wday 7, tm_mon 12 and tm_mon -1 are out of range, and each makes the call return null.
    date.tm_wday = 7;
    EXPECT_EQ(asctime64_r(&date, text), nullptr);
    date.tm_wday = 0;
    date.tm_mon = 12;
    EXPECT_EQ(asctime64(&date), nullptr);
    date.tm_mon = -1;
    EXPECT_EQ(asctime64_r(&date, text), nullptr);
}

TEST_F(LocalZoneTest, CtimeUsesLocalTime) {
    UseZone("Asia/Kolkata");
    const Time64_T seconds = 0;
    char text[ASCTIME64_BUFFER_SIZE];
    ASSERT_NE(ctime64_r(&seconds, text), nullptr);
    // The zone is five and a half hours ahead of UTC, so the epoch reads as 05:30.
    EXPECT_STREQ(text, "Thu Jan  1 05:30:00 1970\n");
    EXPECT_STREQ(ctime64(&seconds), "Thu Jan  1 05:30:00 1970\n");
    const Time64_T far = 16725225600LL;
    EXPECT_STREQ(ctime64(&far), "Fri Jan  1 05:30:00 2500\n");
}

TEST(Time64Test, HelperComparisonsAndCopies) {
    struct tm a = {};
    struct tm b = {};
    a.tm_year = 100;
    b.tm_year = 100;
    b.tm_sec = 1;
    // cmp_date orders by year first and by smaller fields after that, so a later year wins even
    // with fewer seconds.
    EXPECT_LT(cmp_date(&a, &b), 0);
    EXPECT_GT(cmp_date(&b, &a), 0);
    EXPECT_EQ(cmp_date(&a, &a), 0);
    a.tm_year = 101;
    EXPECT_GT(cmp_date(&a, &b), 0);

    a.tm_mday = 1;
    // With 32-bit bounds, tm_year 100 (2000) is inside the range and tm_year 139 (2039) is past
    // 2038 and outside.
    EXPECT_TRUE(date_in_safe_range(&a, INT32_MIN, INT32_MAX));
    a.tm_year = 139;
    EXPECT_FALSE(date_in_safe_range(&a, INT32_MIN, INT32_MAX));

    TM64 copy;
    // A non-zero fill shows that the null-source call clears the destination.
    std::memset(&copy, 0x5A, sizeof(copy));
    copy_tm_to_TM64(nullptr, &copy);
    EXPECT_EQ(copy.tm_year, 0);
    copy_tm_to_TM64(&a, &copy);
    EXPECT_EQ(copy.tm_year, 139);
    struct tm back;
    copy_TM64_to_tm(&copy, &back);
    EXPECT_EQ(back.tm_year, 139);

    const time_t zero = 0;
    struct tm fake;
    // The fake_ functions take a plain time_t, and epoch 0 gives tm_year 70. The local result is
    // checked only for being non-null.
    ASSERT_NE(fake_gmtime_r(&zero, &fake), nullptr);
    EXPECT_EQ(fake.tm_year, 70);
    ASSERT_NE(fake_localtime_r(&zero, &fake), nullptr);
}

} // namespace
