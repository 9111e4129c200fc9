/*
 * Tests StreamUtils on standard streams. GetSize measures a stream without moving its read
 * position. ReadAllBytes and ReadAllText read from the start whatever the position or
 * end-of-stream state. ReadBytes reads a range and follows the stream's exception mask on a short
 * read. WriteAllText and WriteAllBytes write at the start and overwrite without truncating.
 */
#include "CppUtils/StreamUtils.h"

#include <gtest/gtest.h>

#include "TestPaths.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using Orvane::CppUtils::StreamUtils;

namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(StreamUtilsTest, GetSizeLeavesReadPositionAlone) {
    std::istringstream stream("0123456789");
    stream.seekg(4);
    // The size counts the whole stream, not just the six bytes after position 4, and the position
    // is put back afterwards.
    EXPECT_EQ(StreamUtils::GetSize(stream), 10);
    EXPECT_EQ(stream.tellg(), std::streampos(4));
    EXPECT_EQ(stream.get(), '4');
}

TEST(StreamUtilsTest, ReadAllReturnsWholeStreamFromAnyPosition) {
    // The embedded NUL and the CR LF pair must come back unchanged.
    std::istringstream stream(std::string("ab\0cd\r\n", 7));
    stream.seekg(3);
    EXPECT_EQ(StreamUtils::ReadAllBytes(stream), Bytes(std::string("ab\0cd\r\n", 7)));
    // clear resets any failure state left by the read, so that the next seekg takes effect.
    stream.clear();
    stream.seekg(5);
    EXPECT_EQ(StreamUtils::ReadAllText(stream), std::string("ab\0cd\r\n", 7));
}

TEST(StreamUtilsTest, ReadAllAfterEndOfStreamStillReadsFromStart) {
    std::istringstream stream("xyz");
    std::string sink;
    // Reading the word reaches the end and sets eofbit. ReadAllText must still start again at
    // position 0.
    stream >> sink;
    ASSERT_TRUE(stream.eof());
    EXPECT_EQ(StreamUtils::ReadAllText(stream), "xyz");
}

TEST(StreamUtilsTest, EmptyStreamGivesEmptyResult) {
    std::istringstream stream("");
    EXPECT_TRUE(StreamUtils::ReadAllBytes(stream).empty());
    EXPECT_EQ(StreamUtils::GetSize(stream), 0);
}

TEST(StreamUtilsTest, ReadBytesShortReadWithoutExceptionsGivesWhatIsThere) {
    std::istringstream stream("0123456789");
    EXPECT_EQ(StreamUtils::ReadBytes(stream, 2, 3), Bytes("234"));
    // The range 7 to 107 runs past the end. The three bytes there come back, and the stream is
    // left with failbit and eofbit.
    EXPECT_EQ(StreamUtils::ReadBytes(stream, 7, 100), Bytes("789"));
    EXPECT_TRUE(stream.fail());
    EXPECT_TRUE(stream.eof());
}

TEST(StreamUtilsTest, ReadBytesShortReadWithExceptionsThrows) {
    std::istringstream stream("0123456789");
    stream.exceptions(std::ios_base::failbit | std::ios_base::badbit);
    // With failbit in the exception mask, the same kind of short read throws instead.
    EXPECT_THROW(StreamUtils::ReadBytes(stream, 7, 4), std::ios_base::failure);
}

TEST(StreamUtilsTest, WriteAllTextOverwritesFromStartKeepingOldTail) {
    // Moving to the end first shows that WriteAllText seeks back to position 0. The old tail stays
    // because nothing truncates.
    std::ostringstream stream("a longer old text");
    stream.seekp(0, std::ios_base::end);
    StreamUtils::WriteAllText(stream, "NEW");
    EXPECT_EQ(stream.str(), "NEWonger old text");
}

TEST(StreamUtilsTest, WriteAllBytesWritesFromStart) {
    std::stringstream stream;
    stream << "0123456789";
    const std::vector<uint8_t> data = {'a', 0, 'b'};
    StreamUtils::WriteAllBytes(stream, data.data(), data.size());
    // Three bytes, one of them NUL, replace "012" and the rest stays.
    EXPECT_EQ(stream.str(), std::string("a\0b3456789", 10));
}

TEST(StreamUtilsTest, WriteIntoFailedStreamLeavesItFailed) {
    std::ostringstream stream;
    // With badbit set the write does nothing, and fail() keeps reporting the bad state.
    stream.setstate(std::ios_base::badbit);
    StreamUtils::WriteAllText(stream, "x");
    EXPECT_TRUE(stream.fail());
    EXPECT_EQ(stream.str(), "");
}

} // namespace

TEST(StreamUtilsTest, FolderOpenedAsStreamReadsNothingInsteadOfAllocatingItsReportedLength) {
    // On Linux a folder opens as an input stream whose end position can be enormous.
    Orvane::Test::TempDir folder;
    std::ifstream stream(folder.Path(), std::ios::binary);
    ASSERT_TRUE(stream.is_open());
    EXPECT_TRUE(StreamUtils::ReadAllBytes(stream).empty());
    std::ifstream again(folder.Path(), std::ios::binary);
    EXPECT_TRUE(StreamUtils::ReadAllText(again).empty());
}

TEST(StreamUtilsTest, LongStreamIsReadWholeAcrossReadSteps) {
    // 65 MiB plus 3 bytes, with a distinct last character to show that the final bytes are read.
    std::string text(65 * 1024 * 1024 + 3, 'x');
    text.back() = 'y';
    std::istringstream stream(text);
    EXPECT_EQ(StreamUtils::ReadAllText(stream), text);
}
