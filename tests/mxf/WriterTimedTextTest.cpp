// Timed text: the XML document in the body partition, each ancillary resource in its own generic-stream
// partition; checked with the reader and with the mxf-klv KLV walker.
#include "AsdcpOracle.h"
#include "TestPaths.h"
#include "support/WriterTestSupport.h"

#include <Mxf/MxfException.h>

#include <gtest/gtest.h>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

// SMPTE timed-text fixture, the source for every test here.
const char* SOURCE = "fixtures/mxf/timed-text-smpte.mxf";
const char* KEY_HEX = "00112233445566778899aabbccddeeff";

// Digest lines of mxf-klv's essence walk. A failing run is reported, but its lines are still
// returned.
std::vector<std::string> _KlvEssence(const std::string& arguments)
{
    std::string output;
    EXPECT_EQ(0, WriterTestRunTool("mxf-klv", "essence " + arguments, &output)) << output;
    return WriterTestDigestLines(output);
}

// Writer info derived from the fixture.
Mxf::WriterInfo _Info() { return WriterTestInfo(SharedPath(SOURCE)); }

// key is null for a clear copy. Otherwise the copy is read with *key, and KEY_HEX goes to the
// reference reader.
void _ExpectSameDocumentAndResources(const std::string& dest, const Mxf::ContentKey* key)
{
    // The reference reader finds the document and every resource by its stream id (and checks every HMAC).
    const AsdcpExtraction expected = AsdcpExtract(SharedPath(SOURCE));
    ASSERT_EQ(0, expected.exitCode) << expected.output;
    // Two items: the XML document and one resource.
    ASSERT_EQ(2u, expected.digests.size());
    const AsdcpExtraction actual = AsdcpExtract(dest, AsdcpEssence::Ordinary, key ? KEY_HEX : "");
    ASSERT_EQ(0, actual.exitCode) << actual.output;
    EXPECT_EQ(expected.digests, actual.digests);
    EXPECT_EQ("", AsdcpUnknownLabels(dest));

    Mxf::TrackFileReader source(SharedPath(SOURCE));
    Mxf::TrackFileReader copy(dest);
    if (key)
        copy.SetDecryptionKey(*key, true);
    EXPECT_EQ(Mxf::EssenceKind::TimedText, copy.Kind());
    EXPECT_EQ(Mxf::LabelSet::Smpte, copy.Labels());
    EXPECT_EQ(source.FrameCount(), copy.FrameCount());
    EXPECT_EQ(source.ReadTimedTextXml(), copy.ReadTimedTextXml());
    const auto resources = source.AncillaryResources();
    ASSERT_EQ(resources.size(), copy.AncillaryResources().size());
    // An empty resource list would make the loop below check nothing.
    ASSERT_FALSE(resources.empty());
    for (const auto& resource : resources) {
        EXPECT_EQ(source.ReadAncillaryResource(resource.resourceId), copy.ReadAncillaryResource(resource.resourceId));
    }
    // The copy keeps the source's resource id and namespace URI in its descriptor.
    EXPECT_EQ(source.Descriptor().resourceId, copy.Descriptor().resourceId);
    EXPECT_EQ(source.Descriptor().namespaceUri, copy.Descriptor().namespaceUri);
}

TEST(WriterTimedTextTest, ClearCopyKeepsDocumentAndResources)
{
    TempDir dir;
    const Mxf::WriterInfo info = _Info();
    // A timed-text re-wrap counts the document as one frame.
    EXPECT_EQ(1u, WriterTestRewrap(SharedPath(SOURCE), dir / "tt.mxf", info));

    const auto expected = _KlvEssence(ShellQuote(SharedPath(SOURCE)));
    EXPECT_EQ(expected, _KlvEssence(ShellQuote(dir / "tt.mxf")));
    // The copy's essence walk must match the source's exactly.
    ASSERT_EQ(3u, expected.size()); // XML, one PNG, frame count
    _ExpectSameDocumentAndResources(dir / "tt.mxf", nullptr);
    Mxf::TrackFileReader copy(dir / "tt.mxf");
    EXPECT_EQ(info.assetUuid, copy.AssetId());
}

TEST(WriterTimedTextTest, EncryptedCopyDecryptsToDocumentAndResources)
{
    TempDir dir;
    Mxf::WriterInfo info = _Info();
    info.cryptographicKeyId = Mxf::Uid::Random();
    Mxf::WriterEncryption encryption;
    encryption.key = Mxf::ContentKeyFromHex(KEY_HEX);
    WriterTestRewrap(SharedPath(SOURCE), dir / "tt.mxf", info, encryption);

    EXPECT_EQ(_KlvEssence(ShellQuote(SharedPath(SOURCE))),
              _KlvEssence(ShellQuote(dir / "tt.mxf") + " --key " + KEY_HEX));
    _ExpectSameDocumentAndResources(dir / "tt.mxf", &encryption.key);
}

TEST(WriterTimedTextTest, ResourceOrderAndIdentityAreChecked)
{
    TempDir dir;
    Mxf::TrackFileReader source(SharedPath(SOURCE));
    Mxf::TrackFileWriter writer(dir / "tt.mxf", source.Kind(), source.Metadata(), WriterTestInfo(source));
    const Mxf::Uid resourceId = source.AncillaryResources().at(0).resourceId;
    const Mxf::Bytes resource = source.ReadAncillaryResource(resourceId);

    // Runs call and requires an MxfException with code. A call that does not throw is recorded
    // with ADD_FAILURE, so the checks that follow still run.
    auto expectCode = [](Mxf::ResultCode code, auto call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const Mxf::MxfException& error) {
            EXPECT_EQ(code, error.Code()) << error.Detail();
        }
    };
    // A resource before the XML document is refused.
    expectCode(Mxf::ResultCode::InvalidState, [&] { writer.WriteAncillaryResource(resourceId, resource); });
    // A timed-text writer refuses picture-style frames.
    expectCode(Mxf::ResultCode::InvalidState, [&] { writer.WriteFrame(resource); });
    writer.WriteTimedTextXml(source.ReadTimedTextXml());
    // A resource id not listed in the metadata gives NotFound.
    expectCode(Mxf::ResultCode::NotFound, [&] { writer.WriteAncillaryResource(Mxf::Uid::Random(), resource); });
    writer.WriteAncillaryResource(resourceId, resource);
    // The same resource written twice is refused.
    expectCode(Mxf::ResultCode::InvalidState, [&] { writer.WriteAncillaryResource(resourceId, resource); });
    // Refused calls leave the file usable.
    writer.Finalize();
    // Still three lines (XML, one PNG, frame count): the refused calls wrote nothing.
    EXPECT_EQ(3u, _KlvEssence(ShellQuote(dir / "tt.mxf")).size());
}

} // namespace
