#include <LibLocker/Utils.h>

#include <LibDcp/Dcp.h>
#include <LibDcp/SafePath.h>

#include <CppUtils/DateTime.h>
#include <CppUtils/FileSystemUtils.h>
#include <CppUtils/OpenSsl/OpenSslUtils.h>
#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <boost/filesystem/operations.hpp>

#include <openssl/evp.h>

#include <pugixml.hpp>

#include <cstdio>
#include <memory>
#include <set>

using Orvane::CppUtils::FileSystemUtils;
using Orvane::CppUtils::StringUtils;
using Orvane::CppUtils::Uuid;

namespace Orvane::LibLocker {

namespace {

constexpr std::size_t READ_BLOCK_SIZE = 1024;
// The platform buffer under the 1024-byte reads: large enough that the reads cost no system calls.
constexpr std::size_t STREAM_BUFFER_SIZE = 1 << 20;
constexpr std::size_t SHA1_SIZE = 20;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string _Base64(const unsigned char* digest)
{
    return CppUtils::OpenSsl::OpenSslUtils::Base64Encode(digest, SHA1_SIZE, false);
}

std::uint64_t _ReportStep(std::uint64_t size)
{
    const std::uint64_t percent = size / 100;
    if (percent <= 1) {
        return 1;
    }
    return (percent + READ_BLOCK_SIZE - 1) / READ_BLOCK_SIZE * READ_BLOCK_SIZE;
}

float _Percent(std::uint64_t done, std::uint64_t size)
{
    // An empty file is completely hashed once it is opened.
    if (size == 0) {
        return 100.0f;
    }
    return static_cast<float>(done) / static_cast<float>(size) * 100.0f;
}

template <typename Asset>
void _Collect(const std::optional<Asset>& asset, bool& encrypted, std::set<Uuid>& ids)
{
    if (encrypted || !asset) {
        return;
    }
    if (asset->keyId) {
        encrypted = true;
        return;
    }
    ids.insert(asset->id);
}

template <typename Asset>
void _Collect(const std::optional<std::vector<Asset>>& assets, bool& encrypted, std::set<Uuid>& ids)
{
    if (!assets) {
        return;
    }
    for (const Asset& asset : *assets) {
        _Collect(std::optional<Asset>(asset), encrypted, ids);
    }
}

std::string _Trim(const std::string& text)
{
    const char* spaces = " \t\r\n";
    const std::size_t begin = text.find_first_not_of(spaces);
    if (begin == std::string::npos) {
        return std::string();
    }
    return text.substr(begin, text.find_last_not_of(spaces) - begin + 1);
}

} // namespace

std::string Utils::GetSha1HashString(const std::string& text)
{
    unsigned char digest[SHA1_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr) != 1) {
        throw CppUtils::OrvaneException("Computing SHA1 hash failed");
    }
    return _Base64(digest);
}

std::string Utils::GetSha1HashString(const boost::filesystem::path& path, const Uuid& assetId, AssetProgressCallback progress)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.string().c_str(), "rb"));
    if (!file) {
        throw CppUtils::IoErrorException(StringUtils::FormatString("Invalid file %s", path.string().c_str()));
    }
    std::unique_ptr<char[]> buffer(new char[STREAM_BUFFER_SIZE]);
    std::setvbuf(file.get(), buffer.get(), _IOFBF, STREAM_BUFFER_SIZE);
    const std::uint64_t size = boost::filesystem::file_size(path);
    const std::uint64_t step = _ReportStep(size);

    std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    std::uint64_t done = 0;
    try {
        if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1) {
            throw std::runtime_error("SHA1 initialisation failed");
        }
        unsigned char block[READ_BLOCK_SIZE];
        for (;;) {
            const std::size_t read = std::fread(block, 1, sizeof(block), file.get());
            if (read == 0) {
                break;
            }
            if (EVP_DigestUpdate(context.get(), block, read) != 1) {
                throw std::runtime_error("SHA1 update failed");
            }
            done += read;
            if (done % step == 0) {
                progress(assetId, _Percent(done, size));
            }
        }
    } catch (const CppUtils::OrvaneException&) {
        file.reset();
        throw;
    } catch (const std::exception& e) {
        file.reset();
        throw CppUtils::IoErrorException(
            StringUtils::FormatString("Unable to read %s due to %s", path.string().c_str(), e.what()));
    }
    file.reset();
    progress(assetId, _Percent(done, size));
    if (done != size) {
        throw CppUtils::IoErrorException(StringUtils::FormatString(
            "Unable to calculate hash since failed to read %s completely", path.string().c_str()));
    }
    unsigned char digest[SHA1_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        throw CppUtils::OrvaneException("Computing SHA1 hash failed");
    }
    return _Base64(digest);
}

std::string Utils::ToNativeEncoding(const std::string& path)
{
    return path;
}

std::string Utils::GetFileName(const std::string& path)
{
    return boost::filesystem::path(path).filename().string();
}

std::string Utils::GetFileExtension(const std::string& path)
{
    std::string extension = boost::filesystem::path(path).extension().string();
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return extension;
}

const char* Utils::SkipUriFileScheme(const std::string& text)
{
    return text.compare(0, 8, LibDcp::SafePath::FILE_URI_PREFIX) == 0 ? text.c_str() + 8 : text.c_str();
}

int Utils::GetTimeZoneOffset()
{
    return CppUtils::DateTime::GetSystemTimeZoneOffset();
}

bool Utils::IsDcpEncrypted(const std::string& dcpDir)
{
    LibDcp::Dcp dcp;
    LibDcp::Dcp::LoadOptions options;
    options.skipSignatureVerification = false;
    dcp.Load(dcpDir, options);
    if (dcp.cpls.empty()) {
        return true;
    }
    bool encrypted = false;
    std::set<Uuid> ids;
    for (const LibDcp::Cpl& cpl : dcp.cpls) {
        for (const LibDcp::Reel& reel : cpl.reels) {
            _Collect(reel.mainPicture, encrypted, ids);
            _Collect(reel.mainSound, encrypted, ids);
            _Collect(reel.mainSubtitle, encrypted, ids);
            _Collect(reel.closedCaptions, encrypted, ids);
            _Collect(reel.auxData, encrypted, ids);
            if (encrypted) {
                return true;
            }
        }
    }
    for (const Uuid& id : ids) {
        try {
            dcp.assetMap.GetAsset(id);
        } catch (const CppUtils::NotFoundException&) {
            return true;
        }
    }
    return false;
}

std::string Utils::GetAssetPath(LibDcp::Dcp& dcp, const std::string& dcpDir, const Uuid& id)
{
    if (id == dcp.assetMap.id) {
        const std::string smpte = FileSystemUtils::CombinePath(dcpDir, "ASSETMAP.xml");
        const std::string interop = FileSystemUtils::CombinePath(dcpDir, "ASSETMAP");
        if (FileSystemUtils::IsFileExist(smpte)) {
            return smpte;
        }
        if (FileSystemUtils::IsFileExist(interop) || dcp.assetMap.standard != LibDcp::DcpStandard::Smpte) {
            return interop;
        }
        return smpte;
    }
    const LibDcp::AssetMap::Asset& asset = dcp.assetMap.GetAsset(id);
    if (asset.chunks.empty()) {
        throw CppUtils::NotFoundException(StringUtils::FormatString("Asset with Id %s has no chunk", id.ToString().c_str()));
    }
    return LibDcp::SafePath::Resolve(dcpDir, asset.chunks.front().path);
}

std::vector<std::string> Utils::GetSubtitleResources(LibDcp::Dcp& dcp, const std::string& dcpDir, const Uuid& id)
{
    const std::string fullPath = GetAssetPath(dcp, dcpDir, id);
    const std::string relativePath = LibDcp::SafePath::ToRelative(dcp.assetMap.GetAsset(id).chunks.front().path);
    std::vector<std::string> resources{relativePath};

    pugi::xml_document document;
    const pugi::xml_parse_result result = document.load_file(fullPath.c_str());
    if (!result) {
        throw CppUtils::OrvaneException(result.description());
    }
    const std::size_t slash = relativePath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : relativePath.substr(0, slash);
    const pugi::xpath_node_set nodes = document.select_nodes("//*[local-name()='LoadFont' or local-name()='Image']");
    for (const pugi::xpath_node& node : nodes) {
        const pugi::xml_node element = node.node();
        std::string value = _Trim(element.child_value());
        if (value.empty()) {
            value = _Trim(element.attribute("URI").value());
        }
        // A reference is outside input: it stays inside the package folder, relative to the subtitle.
        const std::string reference = LibDcp::SafePath::ToRelative(value);
        const std::string resource = folder.empty() ? reference : folder + "/" + reference;
        LibDcp::SafePath::Resolve(dcpDir, resource);
        resources.push_back(resource);
    }
    return resources;
}

} // namespace Orvane::LibLocker
