#pragma once

#include <string>
#include <vector>

namespace Orvane::LibLocker {

// Splits a text of concatenated PEM certificates into one block per certificate.
class PemCertificateBlocks {
public:
    static const char* const BEGIN_LINE; // "-----BEGIN CERTIFICATE-----"
    static const char* const END_LINE;   // "-----END CERTIFICATE-----"

    // The text is read up to its first NUL, line by line; carriage returns are trimmed from both
    // ends of each line. A line starting with BEGIN_LINE opens a block (an open one is left
    // unfinished), lines inside a block are kept with one "\n" each, a line starting with END_LINE
    // closes it. Lines outside blocks are ignored. Unfinished blocks are returned too, in text
    // order, so that adding them fails as it should.
    static std::vector<std::string> Split(const std::string& text);
};

} // namespace Orvane::LibLocker
