#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace Orvane::CppUtils {

// Whole-stream input and output on streams the caller opened. The stream's exception settings are
// left as the caller set them: without exceptions a short read gives a shorter result and a failed
// seek or write leaves the stream failed for the caller to test.
class StreamUtils {
public:
    // Size from the start to the end; the read position is left where it was.
    static int64_t GetSize(std::istream& stream);
    // The whole stream from its first byte, wherever it was positioned.
    static std::vector<uint8_t> ReadAllBytes(std::istream& stream);
    // Up to `count` bytes from `offset` (from the start); holds the bytes actually read.
    static std::vector<uint8_t> ReadBytes(std::istream& stream, uint64_t offset, uint64_t count);
    // Writes from the start of the stream; later bytes already there stay.
    static void WriteAllBytes(std::ostream& stream, const uint8_t* data, std::size_t length);
    static std::string ReadAllText(std::istream& stream);
    // Writes the text (without its NUL) from the start of the stream.
    static void WriteAllText(std::ostream& stream, const char* text);
};

} // namespace Orvane::CppUtils
