/*
 * Test-side writing helpers. WriterTestInfo builds the writer identity for a re-wrapped file, and
 * WriterTestRewrap copies a source track file through TrackFileWriter item by item.
 * WriterTestRunTool runs the shared oracle tools that check the result, and WriterTestDigestLines
 * filters their output. Unlike DigestLines of the core tests, the digest filter keeps whole lines,
 * including the "frames N" count.
 */
#include "WriterTestSupport.h"

#include "TestPaths.h"

#include <sstream>

namespace Orvane::Test {

Mxf::WriterInfo WriterTestInfo(const Mxf::TrackFileReader& source)
{
    Mxf::WriterInfo info;
    info.companyName = "OrvaneCinema, Inc.";
    info.productName = "Orvane Vantel";
    info.productVersion = "3.2.1.0";
    info.productUid = Mxf::Uid::FromString(WRITER_TEST_PRODUCT_UID);
    info.platform = "linux";
    // Each call draws a new random id, so two files built from one source never share an asset id.
    info.assetUuid = Mxf::Uid::Random();
    info.labelSet = source.Labels();
    return info;
}

Mxf::WriterInfo WriterTestInfo(const std::string& sourcePath)
{
    return WriterTestInfo(Mxf::TrackFileReader(sourcePath));
}

std::uint64_t WriterTestRewrap(const std::string& sourcePath, const std::string& destPath, const Mxf::WriterInfo& info,
                               const std::optional<Mxf::WriterEncryption>& encryption, std::uint64_t maxItems,
                               const std::optional<Mxf::ContentKey>& sourceKey)
{
    Mxf::TrackFileReader source(sourcePath);
    // The key is set before anything is read from the source, so every read below already
    // decrypts.
    if (sourceKey)
        source.SetDecryptionKey(*sourceKey, true);
    Mxf::TrackFileWriter writer(destPath, source.Kind(), source.Metadata(), info, encryption);
    std::uint64_t items = 0;
    // Timed text writes its XML first, uncounted, and then up to maxItems resources; a maxItems of
    // 0 still writes the XML.
    if (source.Kind() == Mxf::EssenceKind::TimedText) {
        writer.WriteTimedTextXml(source.ReadTimedTextXml());
        for (const auto& resource : source.AncillaryResources()) {
            if (items == maxItems)
                break;
            writer.WriteAncillaryResource(resource.resourceId, source.ReadAncillaryResource(resource.resourceId));
            ++items;
        }
    } else {
        // A stereo pair is read and written as one item, so maxItems counts frames, not left and
        // right images.
        for (std::uint64_t frame = 0; frame < source.FrameCount() && items < maxItems; ++frame, ++items) {
            if (source.Kind() == Mxf::EssenceKind::Jpeg2000Stereo) {
                const Mxf::StereoFrame pair = source.ReadStereoFrame(frame);
                writer.WriteStereoFrame(pair.left, pair.right);
            } else {
                writer.WriteFrame(source.ReadFrame(frame));
            }
        }
    }
    // Finalize is called even when maxItems cut the copy short.
    writer.Finalize();
    return items;
}

namespace {

bool _IsDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "<index> <40 hex digits>" or "frames <count>".
bool _IsDigestLine(const std::string& line)
{
    const size_t space = line.find(' ');
    if (space == std::string::npos)
        return false;
    const std::string head = line.substr(0, space);
    const std::string tail = line.substr(space + 1);
    if (head == "frames")
        return _IsDigits(tail);
    // The hex must be lowercase: "7 " followed by 40 lowercase hex digits passes, and the same
    // line with uppercase letters fails.
    return _IsDigits(head) && tail.size() == 40 && tail.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace

std::vector<std::string> WriterTestDigestLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (_IsDigestLine(line))
            lines.push_back(line);
    }
    return lines;
}

int WriterTestRunTool(const std::string& tool, const std::string& arguments, std::string* output)
{
    // Unlike RunOracle, stderr is not redirected here and a non-zero exit fails nothing; the
    // caller must check the returned code.
    return RunCommand(ShellQuote(SharedPath("tools/" + tool)) + " " + arguments, output);
}

} // namespace Orvane::Test
