#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Helpers of the reader and crypto tests: hashes, file bytes and the outside MXF oracles.
namespace Orvane::Mxf::CoreTest {

std::string Sha1Hex(const std::vector<std::uint8_t>& data);
std::string Sha1Hex(const std::string& data);
std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& data);

// Runs a shared oracle tool (path below tools/) with arguments; fails the test on a non-zero exit.
std::string RunOracle(const std::string& tool, const std::string& arguments);
// The per-frame sha1 lines "<index> <sha1>" of mxf-essence-digest / mxf-klv essence output, in order.
std::vector<std::string> DigestLines(const std::string& output);
// The first value of "<property> = <value>" after the line naming `setName` in `mxf-klv header` output
// (quotes around strings removed); empty when absent.
std::string HeaderProperty(const std::string& output, const std::string& setName, const std::string& property);

} // namespace Orvane::Mxf::CoreTest
