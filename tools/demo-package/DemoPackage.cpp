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
#include <vector>

namespace fs = std::filesystem;

namespace Orvane::DemoPackage {

namespace {

// The fixture's CPL gives every reel asset 24 frames; the generated picture keeps that duration.
constexpr std::size_t FRAMES = 24;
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

void _Replace(std::string& text, const std::string& from, const std::string& to)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
        ++count;
    }
    if (count == 0)
        _Fail("package text not found: " + from);
}

// Base64 of the SHA-1 of a file, as packing lists carry it.
std::string _Sha1Base64(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        _Fail("cannot read " + path);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr);
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return Orvane::CppUtils::OpenSsl::OpenSslUtils::Base64Encode(digest, length, false);
}

} // namespace

void WritePicture(const std::string& sharedDir, const std::string& path, const Orvane::Mxf::Uid& assetId,
                  std::size_t frames, std::size_t frameSize)
{
    std::ifstream in(sharedDir + "/" + CODESTREAM, std::ios::binary);
    if (!in)
        _Fail(std::string("cannot read ") + sharedDir + "/" + CODESTREAM);
    const Orvane::Mxf::Bytes codestream{std::istreambuf_iterator<char>(in), {}};
    const Orvane::Mxf::HeaderMetadata metadata =
        Orvane::Mxf::TrackFileReader(sharedDir + "/" + PACKAGE + "/" + PICTURE_FILE).Metadata();

    Orvane::Mxf::WriterInfo info;
    info.companyName = "Orvane";
    info.productName = "orvane-demo-package";
    info.productVersion = "1.0";
    info.assetUuid = assetId;
    info.labelSet = Orvane::Mxf::LabelSet::Smpte;
    Orvane::Mxf::TrackFileWriter writer(path, Orvane::Mxf::EssenceKind::Jpeg2000, metadata, info);

    std::mt19937 random(7);
    Orvane::Mxf::Bytes frame(std::max(frameSize, codestream.size()));
    for (std::size_t i = 0; i < frames; ++i) {
        std::copy(codestream.begin(), codestream.end(), frame.begin());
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
    for (const auto& entry : fs::directory_iterator(source)) {
        const fs::path target = fs::path(folder) / entry.path().filename();
        fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
        fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
    }
    const std::string picture = folder + "/" + PICTURE_FILE;
    const std::string cpl = folder + "/" + CPL_FILE;
    const std::string pkl = folder + "/" + PKL_FILE;
    const std::string oldPictureHash = _Sha1Base64(picture);
    const std::string oldPictureSize = std::to_string(fs::file_size(picture));
    const std::string oldCplHash = _Sha1Base64(cpl);
    const std::string oldCplSize = std::to_string(fs::file_size(cpl));
    WritePicture(sharedDir, picture, Orvane::Mxf::Uid::FromString(PICTURE_ID), FRAMES,
                 (bytes / FRAMES) & ~std::size_t{3});
    const std::string pictureHash = _Sha1Base64(picture);
    const std::string pictureSize = std::to_string(fs::file_size(picture));

    std::string cplText = _ReadText(cpl);
    _Replace(cplText, "<Hash>" + oldPictureHash + "</Hash>", "<Hash>" + pictureHash + "</Hash>");
    _WriteText(cpl, cplText);
    const std::string cplHash = _Sha1Base64(cpl);
    const std::string cplSize = std::to_string(fs::file_size(cpl));

    std::string pklText = _ReadText(pkl);
    _Replace(pklText, "<Hash>" + oldPictureHash + "</Hash>\n      <Size>" + oldPictureSize + "</Size>",
             "<Hash>" + pictureHash + "</Hash>\n      <Size>" + pictureSize + "</Size>");
    _Replace(pklText, "<Hash>" + oldCplHash + "</Hash>\n      <Size>" + oldCplSize + "</Size>",
             "<Hash>" + cplHash + "</Hash>\n      <Size>" + cplSize + "</Size>");
    _WriteText(pkl, pklText);

    std::string assetMap = _ReadText(folder + "/ASSETMAP.xml");
    _Replace(assetMap, "<Path>" + std::string(PICTURE_FILE) + "</Path>\n          <VolumeIndex>1</VolumeIndex>\n"
                       "          <Offset>0</Offset>\n          <Length>" + oldPictureSize + "</Length>",
             "<Path>" + std::string(PICTURE_FILE) + "</Path>\n          <VolumeIndex>1</VolumeIndex>\n"
             "          <Offset>0</Offset>\n          <Length>" + pictureSize + "</Length>");
    _Replace(assetMap, "<Length>" + oldCplSize + "</Length>", "<Length>" + cplSize + "</Length>");
    _WriteText(folder + "/ASSETMAP.xml", assetMap);
    return fs::file_size(picture) + fs::file_size(folder + "/" + SOUND_FILE);
}

} // namespace Orvane::DemoPackage
