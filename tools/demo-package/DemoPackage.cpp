/*
 * Builds a demo package of roughly a requested byte size from the plain SMPTE fixture. It copies
 * the fixture's files into the target folder, writes a new picture track (the fixture codestream
 * padded with pseudo-random words) and a sound track that loops the fixture's second of sound,
 * both with the same number of frames. It then rewrites the text files in dependency order: the
 * composition gets new durations and track hashes, the packing list gets the composition's and
 * tracks' hashes and sizes, and the asset map gets every file's length, including the packing
 * list's. Any read, write or lookup failure throws std::runtime_error.
 */
#include "DemoPackage.h"

#include <CppUtils/OpenSsl/OpenSslUtils.h>

#include <Mxf/TrackFileReader.h>
#include <Mxf/Writer.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace Orvane::DemoPackage {

namespace {

// Picture frames of a 2K feature at a usual bit rate. A larger package has more frames, not larger ones:
// encryption reads a frame into a buffer of bounded size.
constexpr std::size_t PICTURE_FRAME_SIZE = 1000000;
// The fixture's one second of 24 frames is the shortest package; its markers sit on frames 1 and 23.
constexpr std::size_t FIXTURE_FRAMES = 24;
// Both paths are relative to the sharedDir that callers pass in.
const char* const PACKAGE = "fixtures/dcp/smpte-plain";
const char* const CODESTREAM = "fixtures/mxf/frame.j2c";

[[noreturn]] void _Fail(const std::string& message) { throw std::runtime_error(message); }

std::string _ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        _Fail("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void _WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        _Fail("cannot write " + path);
}

// Replaces every occurrence; fails when there is none.
void _Replace(std::string& text, const std::string& from, const std::string& to)
{
    std::size_t count = 0;
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // matched again. When frames is 24 the text is replaced with itself and still counts as found.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
        ++count;
    }
    if (count == 0)
        _Fail("package text not found: " + from);
}

// The content of the first <element> after the anchor text becomes the value.
void _SetElementAfter(std::string& text, const std::string& anchor, const std::string& element,
                      const std::string& value)
{
    const std::size_t at = text.find(anchor);
    const std::string open = "<" + element + ">";
    // Each lookup runs only when the previous one succeeded; a missing anchor, opening tag or
    // closing tag leaves npos and fails below. Only the first such element after the anchor
    // changes, even if it lies past the anchor's own block.
    const std::size_t start = at == std::string::npos ? at : text.find(open, at);
    const std::size_t end = start == std::string::npos ? start : text.find("</" + element + ">", start);
    if (end == std::string::npos)
        _Fail("package text not found: " + element + " after " + anchor);
    text.replace(start + open.size(), end - start - open.size(), value);
}

// Builds the anchor that locates an asset's entry by its id in the composition and packing list.
std::string _UrnUuid(const char* id) { return std::string("<Id>urn:uuid:") + id + "</Id>"; }

// Base64 of the SHA-1 of a file, as packing lists carry it.
std::string _Sha1Base64(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        _Fail("cannot read " + path);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr);
    std::vector<char> buffer(1 << 20);
    // The last short read sets failbit, but gcount still reports its bytes, so the file's tail is
    // hashed before the loop ends.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return Orvane::CppUtils::OpenSsl::OpenSslUtils::Base64Encode(digest, length, false);
}

// The fixture's second of sound (its frames in `second`) played again and again for `frames` edit units,
// under the fixture's asset id.
void _WriteSound(const Orvane::Mxf::TrackFileReader& fixture, const std::vector<Orvane::Mxf::Bytes>& second,
                 const std::string& path, std::size_t frames)
{
    Orvane::Mxf::WriterInfo info;
    info.companyName = "Orvane";
    info.productName = "orvane-demo-package";
    info.productVersion = "1.0";
    info.assetUuid = Orvane::Mxf::Uid::FromString(SOUND_ID);
    info.labelSet = Orvane::Mxf::LabelSet::Smpte;
    Orvane::Mxf::TrackFileWriter writer(path, fixture.Kind(), fixture.Metadata(), info);
    for (std::size_t i = 0; i < frames; ++i)
        writer.WriteFrame(second[i % second.size()]);
    writer.Finalize();
}

} // namespace

void WritePicture(const std::string& sharedDir, const std::string& path, const Orvane::Mxf::Uid& assetId,
                  std::size_t frames, std::size_t frameSize)
{
    std::ifstream in(sharedDir + "/" + CODESTREAM, std::ios::binary);
    if (!in)
        _Fail(std::string("cannot read ") + sharedDir + "/" + CODESTREAM);
    const Orvane::Mxf::Bytes codestream{std::istreambuf_iterator<char>(in), {}};
    // Header metadata comes from the fixture's picture track, so the new track describes its
    // essence the same way.
    const Orvane::Mxf::HeaderMetadata metadata =
        Orvane::Mxf::TrackFileReader(sharedDir + "/" + PACKAGE + "/" + PICTURE_FILE).Metadata();

    Orvane::Mxf::WriterInfo info;
    info.companyName = "Orvane";
    info.productName = "orvane-demo-package";
    info.productVersion = "1.0";
    info.assetUuid = assetId;
    info.labelSet = Orvane::Mxf::LabelSet::Smpte;
    Orvane::Mxf::TrackFileWriter writer(path, Orvane::Mxf::EssenceKind::Jpeg2000, metadata, info);

    // A fixed seed gives the same bytes on every run. The generator is not reseeded per frame, so
    // frames differ after the codestream.
    std::mt19937 random(7);
    // The frame is never smaller than the codestream; a requested size of 0 writes the bare
    // codestream.
    Orvane::Mxf::Bytes frame(std::max(frameSize, codestream.size()));
    for (std::size_t i = 0; i < frames; ++i) {
        std::copy(codestream.begin(), codestream.end(), frame.begin());
        // Filling starts at the codestream size rounded up to a multiple of 4, for example 1001
        // becomes 1004. Bytes 1001 to 1003, and any tail shorter than a word, are not written
        // here.
        for (std::size_t at = (codestream.size() + 3) & ~std::size_t{3}; at + 4 <= frame.size(); at += 4) {
            const std::uint32_t word = random();
            std::memcpy(frame.data() + at, &word, 4);
        }
        writer.WriteFrame(frame);
    }
    writer.Finalize();
}

std::uint64_t MakePackage(const std::string& sharedDir, const std::string& folder, std::size_t bytes)
{
    const std::string source = sharedDir + "/" + PACKAGE;
    fs::create_directories(folder);
    // overwrite_existing lets the same folder be rebuilt. Adding owner_write lets the copies be
    // rewritten below even when the fixture files are read-only.
    for (const auto& entry : fs::directory_iterator(source)) {
        const fs::path target = fs::path(folder) / entry.path().filename();
        fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
        fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
    }
    const std::string picture = folder + "/" + PICTURE_FILE;
    const std::string sound = folder + "/" + SOUND_FILE;
    const std::string cpl = folder + "/" + CPL_FILE;
    const std::string pkl = folder + "/" + PKL_FILE;

    // The fixture's second of sound, kept in memory to be played again for the picture's whole length.
    Orvane::Mxf::TrackFileReader fixtureSound(source + "/" + SOUND_FILE);
    std::vector<Orvane::Mxf::Bytes> soundSecond;
    for (std::uint64_t i = 0; i < fixtureSound.FrameCount(); ++i)
        soundSecond.push_back(fixtureSound.ReadFrame(i));
    const std::size_t soundFrameSize = soundSecond.front().size();
    // Frames are sized to about PICTURE_FRAME_SIZE plus one sound frame, but never fewer than the
    // fixture's 24. For bytes 100000000 and a 6000-byte sound frame, frames is max(24, 99) = 99
    // and perFrame is 1010101. The picture frame is then (1010101 - 6000) rounded down to a
    // multiple of 4, which is 1004100.
    const std::size_t frames = std::max(FIXTURE_FRAMES, bytes / (PICTURE_FRAME_SIZE + soundFrameSize));
    const std::size_t perFrame = bytes / frames;
    // When the sound frame alone fills perFrame, the picture size is 0 and WritePicture falls back
    // to the codestream's size.
    const std::size_t pictureFrameSize = perFrame > soundFrameSize ? (perFrame - soundFrameSize) & ~std::size_t{3} : 0;

    WritePicture(sharedDir, picture, Orvane::Mxf::Uid::FromString(PICTURE_ID), frames, pictureFrameSize);
    _WriteSound(fixtureSound, soundSecond, sound, frames);
    // Hashes and sizes are taken only after both writers have finalized their files.
    const std::string pictureHash = _Sha1Base64(picture);
    const std::string pictureSize = std::to_string(fs::file_size(picture));
    const std::string soundHash = _Sha1Base64(sound);
    const std::string soundSize = std::to_string(fs::file_size(sound));

    // The composition lasts as long as its track files; the last-frame marker moves with it.
    std::string cplText = _ReadText(cpl);
    const std::string duration = std::to_string(frames);
    const std::string fixtureDuration = std::to_string(FIXTURE_FRAMES);
    _Replace(cplText, "<IntrinsicDuration>" + fixtureDuration + "</IntrinsicDuration>",
             "<IntrinsicDuration>" + duration + "</IntrinsicDuration>");
    _Replace(cplText, "<Duration>" + fixtureDuration + "</Duration>", "<Duration>" + duration + "</Duration>");
    // The last-frame marker sits on the final frame; with 24 frames this gives 23, as in the
    // fixture.
    _SetElementAfter(cplText, "<Label>LFOC</Label>", "Offset", std::to_string(frames - 1));
    _SetElementAfter(cplText, _UrnUuid(PICTURE_ID), "Hash", pictureHash);
    _SetElementAfter(cplText, _UrnUuid(SOUND_ID), "Hash", soundHash);
    _WriteText(cpl, cplText);
    // The composition's hash and size must be read after it is rewritten, because the packing list
    // records them.
    const std::string cplHash = _Sha1Base64(cpl);
    const std::string cplSize = std::to_string(fs::file_size(cpl));

    std::string pklText = _ReadText(pkl);
    // Each id anchors both its Hash and its Size lookups, so both take the first such element
    // after that id.
    for (const auto& [id, hash, size] : {std::make_tuple(CPL_ID, cplHash, cplSize),
                                         std::make_tuple(PICTURE_ID, pictureHash, pictureSize),
                                         std::make_tuple(SOUND_ID, soundHash, soundSize)}) {
        _SetElementAfter(pklText, _UrnUuid(id), "Hash", hash);
        _SetElementAfter(pklText, _UrnUuid(id), "Size", size);
    }
    _WriteText(pkl, pklText);
    const std::string pklSize = std::to_string(fs::file_size(pkl));

    // The asset map is updated last because it records the packing list's length, which changes
    // when the new hashes and sizes are written.
    std::string assetMap = _ReadText(folder + "/ASSETMAP.xml");
    for (const auto& [file, size] : {std::make_pair(PKL_FILE, pklSize), std::make_pair(CPL_FILE, cplSize),
                                     std::make_pair(PICTURE_FILE, pictureSize), std::make_pair(SOUND_FILE, soundSize)})
        _SetElementAfter(assetMap, "<Path>" + std::string(file) + "</Path>", "Length", size);
    _WriteText(folder + "/ASSETMAP.xml", assetMap);
    // Returns only the two track files' bytes; the XML files are not counted.
    return fs::file_size(picture) + fs::file_size(sound);
}

} // namespace Orvane::DemoPackage
