#include "CppUtils/StreamUtils.h"

#include "ContractCheck.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Orvane::CppUtils {

namespace {

// The most a single read step allocates ahead of the bytes actually arriving.
constexpr uint64_t READ_STEP_BYTES = 64ull * 1024 * 1024;

// Bytes from the current read position to the end, or -1 when the stream cannot tell.
std::streamoff _RemainingBytes(std::istream& stream) {
    const std::streampos current = stream.tellg();
    if (current == std::streampos(-1)) {
        return -1;
    }
    stream.seekg(0, std::ios_base::end);
    const std::streampos end = stream.tellg();
    stream.seekg(current);
    if (end == std::streampos(-1)) {
        return -1;
    }
    // A position past the end (a seek beyond it) has nothing left to read.
    return end < current ? 0 : end - current;
}

// Reads `count` bytes from the current position into a vector sized to what arrived. When the
// stream knows its length the buffer never grows beyond what is there; asking for more still ends
// in the short-read state (eof + fail) that a plain read would leave.
template <typename Container>
Container _ReadCount(std::istream& stream, uint64_t count) {
    uint64_t toRead = count;
    const std::streamoff remaining = _RemainingBytes(stream);
    if (remaining >= 0) {
        toRead = std::min<uint64_t>(count, static_cast<uint64_t>(remaining));
    }
    if (toRead > static_cast<uint64_t>(std::numeric_limits<std::streamsize>::max())) {
        toRead = static_cast<uint64_t>(std::numeric_limits<std::streamsize>::max());
    }
    // A length the stream reports is not always what it holds (a folder opened as a stream reports
    // an enormous one), so large reads grow the buffer step by step as the bytes arrive.
    Container result;
    while (result.size() < toRead) {
        const std::size_t step = static_cast<std::size_t>(std::min<uint64_t>(READ_STEP_BYTES, toRead - result.size()));
        const std::size_t filled = result.size();
        result.resize(filled + step);
        stream.read(reinterpret_cast<char*>(&result[filled]), static_cast<std::streamsize>(step));
        const std::size_t arrived = static_cast<std::size_t>(std::max<std::streamsize>(stream.gcount(), 0));
        result.resize(filled + arrived);
        if (arrived < step) {
            break;
        }
    }
    if (result.size() < count && stream.good()) {
        stream.setstate(std::ios_base::eofbit | std::ios_base::failbit);
    }
    return result;
}

template <typename Container>
Container _ReadAll(std::istream& stream) {
    stream.seekg(0, std::ios_base::beg);
    const std::streampos start = stream.tellg();
    stream.seekg(0, std::ios_base::end);
    const std::streampos end = stream.tellg();
    stream.seekg(start);
    if (start == std::streampos(-1) || end == std::streampos(-1) || end <= start) {
        return Container();
    }
    return _ReadCount<Container>(stream, static_cast<uint64_t>(end - start));
}

} // namespace

int64_t StreamUtils::GetSize(std::istream& stream) {
    const std::streampos current = stream.tellg();
    stream.seekg(0, std::ios_base::end);
    const std::streampos end = stream.tellg();
    stream.seekg(current);
    return static_cast<int64_t>(static_cast<std::streamoff>(end));
}

std::vector<uint8_t> StreamUtils::ReadAllBytes(std::istream& stream) {
    return _ReadAll<std::vector<uint8_t>>(stream);
}

std::vector<uint8_t> StreamUtils::ReadBytes(std::istream& stream, uint64_t offset, uint64_t count) {
    if (offset > static_cast<uint64_t>(std::numeric_limits<std::streamoff>::max())) {
        stream.setstate(std::ios_base::failbit);
        return {};
    }
    stream.seekg(static_cast<std::streamoff>(offset), std::ios_base::beg);
    if (count == 0) {
        return {};
    }
    return _ReadCount<std::vector<uint8_t>>(stream, count);
}

void StreamUtils::WriteAllBytes(std::ostream& stream, const uint8_t* data, std::size_t length) {
    ORVANE_CHECK_CONTRACT(data != nullptr || length == 0);
    stream.seekp(0, std::ios_base::beg);
    if (length > 0) {
        stream.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
    }
}

std::string StreamUtils::ReadAllText(std::istream& stream) {
    return _ReadAll<std::string>(stream);
}

void StreamUtils::WriteAllText(std::ostream& stream, const char* text) {
    ORVANE_CHECK_CONTRACT(text != nullptr);
    stream.seekp(0, std::ios_base::beg);
    stream.write(text, static_cast<std::streamsize>(std::strlen(text)));
}

} // namespace Orvane::CppUtils
