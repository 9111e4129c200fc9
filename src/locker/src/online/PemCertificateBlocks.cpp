/*
 * Cuts concatenated PEM text into one text per certificate, each line normalised to end with a
 * single "\n", for _AddRoots to read block by block.
 */
#include "online/PemCertificateBlocks.h"

#include <cstring>

namespace Orvane::LibLocker {

const char* const PemCertificateBlocks::BEGIN_LINE = "-----BEGIN CERTIFICATE-----";
const char* const PemCertificateBlocks::END_LINE = "-----END CERTIFICATE-----";

namespace {

// A line shorter than the prefix compares unequal and gives false.
bool _StartsWith(const std::string& line, const char* prefix)
{
    return line.compare(0, std::strlen(prefix), prefix) == 0;
}

// "\r\rABC\r" gives "ABC"; carriage returns inside the line are kept.
std::string _TrimCarriageReturns(const std::string& line)
{
    std::size_t begin = 0;
    std::size_t end = line.size();
    while (begin < end && line[begin] == '\r')
        ++begin;
    while (end > begin && line[end - 1] == '\r')
        --end;
    return line.substr(begin, end - begin);
}

} // namespace

std::vector<std::string> PemCertificateBlocks::Split(const std::string& text)
{
    // Everything after a NUL is ignored, as a C string reader would see it.
    const std::string usable = text.substr(0, text.find('\0'));

    std::vector<std::string> blocks;
    bool open = false;
    std::size_t position = 0;
    // The <= also reads a last line without "\n"; a text ending in "\n" ends with one empty line,
    // which is ignored outside a block.
    while (position <= usable.size()) {
        std::size_t end = usable.find('\n', position);
        if (end == std::string::npos)
            end = usable.size();
        const std::string line = _TrimCarriageReturns(usable.substr(position, end - position));
        position = end + 1;

        // A begin line inside an open block starts a new block, so the earlier one stays without
        // an end line and _AddRoots later rejects it.
        if (_StartsWith(line, BEGIN_LINE)) {
            blocks.emplace_back();
            open = true;
        }
        if (open) {
            blocks.back() += line;
            blocks.back() += '\n';
            if (_StartsWith(line, END_LINE))
                open = false;
        }
    }
    return blocks;
}

} // namespace Orvane::LibLocker
