#pragma once

#include <Mxf/Crypto.h>
#include <Mxf/TrackFileReader.h>
#include <Mxf/Writer.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace Orvane::Test {

constexpr const char* WRITER_TEST_PRODUCT_UID = "d71b4e29-6a0c-4f53-9e82-3c5fa1b06d47";

// Writer information of the program for a new file re-wrapped from `source`: a fresh asset id, the
// source's label set.
Mxf::WriterInfo WriterTestInfo(const Mxf::TrackFileReader& source);
// The same for the file at `sourcePath`, opened and closed here.
Mxf::WriterInfo WriterTestInfo(const std::string& sourcePath);

// Copies `sourcePath` (decrypted with `sourceKey` when given) into `destPath` item by item (frames; for
// timed text the XML and then each resource), stopping after `maxItems` items, then finalizes. Returns the
// items written (for timed text the resources, not counting the XML).
std::uint64_t WriterTestRewrap(const std::string& sourcePath, const std::string& destPath, const Mxf::WriterInfo& info,
                               const std::optional<Mxf::WriterEncryption>& encryption = std::nullopt,
                               std::uint64_t maxItems = std::numeric_limits<std::uint64_t>::max(),
                               const std::optional<Mxf::ContentKey>& sourceKey = std::nullopt);

// The "<index> <sha1>" and "frames N" lines of an oracle's output (its other messages dropped).
std::vector<std::string> WriterTestDigestLines(const std::string& output);

// Runs an oracle tool of the shared folder with the arguments (already quoted); returns its exit code.
int WriterTestRunTool(const std::string& tool, const std::string& arguments, std::string* output);

} // namespace Orvane::Test
