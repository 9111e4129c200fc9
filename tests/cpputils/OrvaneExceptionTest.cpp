/*
 * Tests the OrvaneException family. The message is the std::runtime_error text, and named string
 * details are set with SetInfo or the chainable WithInfo and read back with GetInfo, where a later
 * value for a key replaces the earlier one. The tests check that details survive the copies made
 * when an exception is thrown, caught by value and rethrown, and that throwing a WithInfo chain
 * yields the base type. SystemErrorException appends the system text for an error number, and
 * takes that number from errno when none is given. The error number is stored as the ErrorNumber
 * detail.
 */
#include "CppUtils/OrvaneException.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>

using namespace Orvane::CppUtils;

namespace {

TEST(OrvaneExceptionTest, MessageIsWhatAndDetailsStartEmpty) {
    const OrvaneException e("Something failed");
    EXPECT_STREQ(e.what(), "Something failed");
    // A key that was never set reads as an empty string through the one-argument GetInfo, so that
    // form cannot tell absent from empty.
    EXPECT_EQ(e.GetInfo("FilePath"), "");
}

TEST(OrvaneExceptionTest, SecondValueOfAKeyWins) {
    OrvaneException e("x");
    e.SetInfo("FilePath", "/a");
    e.SetInfo("FilePath", "/b");
    EXPECT_EQ(e.GetInfo("FilePath"), "/b");
    e.WithInfo("FilePath", "/c").WithInfo("AssetId", "42");
    EXPECT_EQ(e.GetInfo("FilePath"), "/c");
    EXPECT_EQ(e.GetInfo("AssetId"), "42");
}

TEST(OrvaneExceptionTest, TwoArgumentGetInfoTellsAbsentFromEmpty) {
    OrvaneException e("x");
    e.SetInfo("Empty", "");
    std::string value = "unchanged";
    // On a missing key the two-argument form returns false and leaves the output as it was, which
    // is how a stored empty value is told apart.
    EXPECT_FALSE(e.GetInfo("Missing", value));
    EXPECT_EQ(value, "unchanged");
    EXPECT_TRUE(e.GetInfo("Empty", value));
    EXPECT_EQ(value, "");
}

// Catching by value is the point here: the copy must keep every detail.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcatch-value"
TEST(OrvaneExceptionTest, DetailsSurviveThrowCatchByValueAndRethrow) {
    try {
        try {
            IoErrorException e("Unable to read");
            e.SetInfo("FilePath", "/dcp/ASSETMAP.xml");
            e.SetInfo("SourceFolderName", "dcp");
            // throw copies e, so the handler only sees the two details if the copy carries them.
            throw e;
        } catch (IoErrorException caught) {
            caught.SetInfo("AssetId", "urn:uuid:1");
            // The object rethrown is the by-value copy with a third detail added, so the outer
            // handler sees AssetId only if both copies kept every entry.
            throw caught;
        }
    } catch (const IoErrorException& e) {
        EXPECT_STREQ(e.what(), "Unable to read");
        EXPECT_EQ(e.GetInfo("FilePath"), "/dcp/ASSETMAP.xml");
        EXPECT_EQ(e.GetInfo("SourceFolderName"), "dcp");
        EXPECT_EQ(e.GetInfo("AssetId"), "urn:uuid:1");
    }
}
#pragma GCC diagnostic pop

TEST(OrvaneExceptionTest, ThrownWithInfoChainIsCaughtAsBaseNotSubclass) {
    bool caughtAsSubclass = false;
    bool caughtAsBase = false;
    try {
        // throw copies its operand by static type, and WithInfo's result is typed as the base, so
        // the NotFoundException handler is passed over.
        throw NotFoundException("No such asset").WithInfo("AssetId", "7");
    } catch (const NotFoundException&) {
        caughtAsSubclass = true;
    } catch (const OrvaneException& e) {
        caughtAsBase = true;
        EXPECT_STREQ(e.what(), "No such asset");
        EXPECT_EQ(e.GetInfo("AssetId"), "7");
    }
    EXPECT_FALSE(caughtAsSubclass);
    EXPECT_TRUE(caughtAsBase);
}

TEST(OrvaneExceptionTest, EverySubclassIsARuntimeErrorWithItsMessage) {
    auto check = [](const OrvaneException& e) {
        const std::runtime_error& base = e;
        EXPECT_STREQ(base.what(), "m");
    };
    check(IoErrorException("m"));
    check(NotFoundException("m"));
    check(OutOfRangeException("m"));
    check(NotSupportedException("m"));
    check(AlreadyExistsException("m"));
    check(NotImplementedException("m"));
    check(InvalidOperationException("m"));
    check(InvalidParameterException("m"));
}

TEST(OrvaneExceptionTest, SystemErrorFromCodeAppendsSystemText) {
    const SystemErrorException e(2, "Unable to open settings");
    // The message is the given text, then ": ", then strerror of the number.
    EXPECT_EQ(std::string(e.what()), std::string("Unable to open settings: ") + std::strerror(2));
    EXPECT_EQ(e.GetErrorNumber(), 2);
}

// The number of a failed call travels with any failure of the family; one that keeps none has 0.
TEST(OrvaneExceptionTest, ErrorNumberIsKeptAsADetail) {
    IoErrorException e("Unable to read");
    EXPECT_EQ(e.GetErrorNumber(), 0);
    // The number is readable both as a number and as the text of the ErrorNumber detail.
    e.SetErrorNumber(EIO);
    EXPECT_EQ(e.GetErrorNumber(), EIO);
    EXPECT_EQ(e.GetInfo("ErrorNumber"), std::to_string(EIO));
    // Overwriting the detail with text that is not a number makes GetErrorNumber give 0, so the
    // number is read back from the detail.
    e.SetInfo("ErrorNumber", "five");
    EXPECT_EQ(e.GetErrorNumber(), 0);
}

TEST(OrvaneExceptionTest, SystemErrorWithoutCodeUsesErrnoOfTheFailedCall) {
    // open on a path under a missing folder fails with errno ENOENT, and the exception must be
    // built right after, before any other call can change errno.
    ASSERT_EQ(::open("/nonexistent-orvane-path/file", O_RDONLY), -1);
    const SystemErrorException e("open failed");
    EXPECT_EQ(std::string(e.what()), std::string("open failed: ") + std::strerror(ENOENT));
}

} // namespace
