/*
 * Hashing, file and oracle-output helpers for the MXF core tests. Both Sha1Hex overloads go
 * through one OpenSSL digest and render it as lowercase hex. ReadBytes and WriteBytes move whole
 * files as raw bytes. RunOracle runs a tool from the shared tools folder and returns its standard
 * output for DigestLines or HeaderProperty to parse.
 */
#include "support/CoreOracles.h"

#include "TestPaths.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

namespace Orvane::Mxf::CoreTest {

namespace {

std::string _Sha1(const void* data, std::size_t size)
{
    // The buffer is sized for the largest digest OpenSSL offers; SHA-1 fills 20 bytes of it, so
    // the hex has 40 characters. If EVP_Digest fails, length stays 0 and the result is the empty
    // string.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_sha1(), nullptr);
    static const char DIGITS[] = "0123456789abcdef";
    std::string hex;
    // Each byte gives two digits, high nibble first: 0xa7 becomes "a7".
    for (unsigned i = 0; i < length; ++i) {
        hex += DIGITS[digest[i] >> 4];
        hex += DIGITS[digest[i] & 15];
    }
    return hex;
}

} // namespace

std::string Sha1Hex(const std::vector<std::uint8_t>& data) { return _Sha1(data.data(), data.size()); }
std::string Sha1Hex(const std::string& data) { return _Sha1(data.data(), data.size()); }

std::vector<std::uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector, not an error.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string RunOracle(const std::string& tool, const std::string& arguments)
{
    std::string output;
    int status = Test::RunCommand(Test::ShellQuote(Test::SharedPath("tools/" + tool)) + " " + arguments + " 2>/dev/null",
                                  &output);
    // This uses EXPECT rather than ASSERT, so a failing tool still returns its output and the test
    // goes on; stderr was sent to /dev/null, so only stdout appears in the failure message.
    EXPECT_EQ(status, 0) << tool << " " << arguments << "\n" << output;
    return output;
}

std::vector<std::string> DigestLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream in(output);
    std::string index, sha1;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        if (!(fields >> index >> sha1)) continue;
        // A line counts only when its first field is all digits and its second has 40 characters:
        // "3 <sha1>" keeps the sha1, while "frames 12" is skipped.
        bool numbered = !index.empty() && std::all_of(index.begin(), index.end(), ::isdigit);
        if (!numbered || sha1.size() != 40) continue;  // "frames N" and any diagnostics
        lines.push_back(sha1);
    }
    return lines;
}

std::string HeaderProperty(const std::string& output, const std::string& setName, const std::string& property)
{
    std::istringstream in(output);
    std::string line;
    bool inSet = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '@') {
            inSet = line.find(" " + setName) != std::string::npos &&
                    line.substr(line.find(' ') + 1) == setName;
            continue;
        }
        if (!inSet) continue;
        // Property lines must be indented by exactly four spaces, and the first match wins. An
        // absent property and an empty value both give the empty string.
        std::string prefix = "    " + property + " = ";
        if (line.rfind(prefix, 0) == 0) {
            std::string value = line.substr(prefix.size());
            if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    return "";
}

} // namespace Orvane::Mxf::CoreTest
