#include <LibLocker/Utils.h>

#include <LibDcp/Dcp.h>
#include <LibDcp/DocumentFile.h>
#include <LibDcp/SafePath.h>

#include <CppUtils/DateTime.h>
#include <CppUtils/FileSystemUtils.h>
#include <CppUtils/OpenSsl/OpenSslUtils.h>
#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <boost/filesystem/operations.hpp>

#include <openssl/evp.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

using Orvane::CppUtils::FileSystemUtils;
using Orvane::CppUtils::StringUtils;
using Orvane::CppUtils::Uuid;

namespace Orvane::LibLocker {

namespace {

// Progress is reported as if the file were read 1024 bytes at a time; it is read in far larger blocks.
constexpr std::size_t READ_BLOCK_SIZE = 1024;
// Each block is read and hashed on the same thread, and is small enough to stay in that core's cache
// between the two: a block filled by one thread and hashed on another, or a larger one, is fetched again
// from memory by the hash, which then falls behind a plain read-and-hash loop.
constexpr std::size_t HASH_BLOCK_SIZE = 256 << 10;
// How far ahead of the reading the kernel is asked to read a file that is not in the page cache: the disk
// reads on while the blocks before are hashed.
constexpr std::uint64_t READ_AHEAD_SIZE = 16 << 20;
constexpr std::size_t SHA1_SIZE = 20;

struct _Descriptor {
    int descriptor = -1;
    ~_Descriptor() { Close(); }
    void Close()
    {
        if (descriptor >= 0) {
            ::close(descriptor);
            descriptor = -1;
        }
    }
};

// Up to `length` bytes; 0 at the end of the file. A failed read throws the system's error.
std::size_t _ReadSome(int descriptor, char* data, std::size_t length)
{
    for (;;) {
        const ssize_t read = ::read(descriptor, data, length);
        if (read >= 0) {
            return static_cast<std::size_t>(read);
        }
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category());
        }
    }
}

// Reads a file front to back, block by block, on the calling thread. A block that is in the page cache
// already is one plain read. Where the file is not, the kernel is first asked to read it a stretch ahead
// (posix_fadvise WILLNEED), so that on a disk slower than the hash the disk never waits for the hashing. It
// is asked block by block, as one request for a larger stretch may be cut down to the device's readahead
// size; the asking costs time of its own, hence not for a file in the page cache.
class _BlockReader {
public:
    _BlockReader(int descriptor, std::uint64_t size) : _descriptor(descriptor), _size(size)
    {
#ifdef POSIX_FADV_SEQUENTIAL
        ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    }

    // Up to `length` bytes, the next of the file; 0 at the end of the file. A failed read throws the system's
    // error.
    std::size_t Read(char* data, std::size_t length)
    {
        std::size_t read = _ReadCached(data, length);
        // Nothing in the page cache, or a part short of the file's end: the rest waits for the disk.
        if (read < length && (read == 0 || _offset + read < _size)) {
            _AskAhead(_offset + read);
            read += _ReadSome(_descriptor, data + read, length - read);
        }
        _offset += read;
        return read;
    }

private:
    // What of the next `length` bytes the page cache holds, read without waiting for the disk; 0 also when
    // the system cannot tell, after which it is not asked again.
    std::size_t _ReadCached(char* data, std::size_t length)
    {
#ifdef RWF_NOWAIT
        while (_cacheAnswers) {
            iovec part{data, length};
            const ssize_t read = ::preadv2(_descriptor, &part, 1, -1, RWF_NOWAIT);
            if (read >= 0) {
                return static_cast<std::size_t>(read);
            }
            if (errno != EINTR) {
                _cacheAnswers = errno == EAGAIN;
                return 0;
            }
        }
#endif
        return 0;
    }

    void _AskAhead(std::uint64_t offset)
    {
#ifdef POSIX_FADV_WILLNEED
        const std::uint64_t end = std::min(offset + READ_AHEAD_SIZE, _size);
        for (_asked = std::max(_asked, offset); _asked < end; _asked += HASH_BLOCK_SIZE) {
            ::posix_fadvise(_descriptor, static_cast<off_t>(_asked), static_cast<off_t>(HASH_BLOCK_SIZE),
                            POSIX_FADV_WILLNEED);
        }
#endif
    }

    const int _descriptor;
    const std::uint64_t _size;
    std::uint64_t _offset = 0; // the bytes read so far
    std::uint64_t _asked = 0;  // the kernel has been asked to read the file up to here
    bool _cacheAnswers = true;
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

// The next number of bytes after `done` at which 1024-byte reads would have reported.
std::uint64_t _NextReportPoint(std::uint64_t done, std::uint64_t size, std::uint64_t step)
{
    if (step > 1) {
        return (done / step + 1) * step;
    }
    // Files below 200 bytes: the first read reports, at the end of the file.
    const std::uint64_t nextBlock = (done / READ_BLOCK_SIZE + 1) * READ_BLOCK_SIZE;
    return done < size ? std::min(nextBlock, size) : nextBlock;
}

float _Percent(std::uint64_t done, std::uint64_t size)
{
    // An empty file is completely hashed once it is opened.
    if (size == 0) {
        return 100.0f;
    }
    return static_cast<float>(done) / static_cast<float>(size) * 100.0f;
}

// The bytes of a document of the package, read as the document library reads its own (refused from its size
// before it is read). A file is "not found" only where the system says it is not there; any other failure is told
// with the system's words and number.
std::vector<std::uint8_t> _ReadDocument(const std::string& path)
{
    try {
        return LibDcp::DocumentFile::ReadAll(path, "%s");
    } catch (const CppUtils::IoErrorException& e) {
        const int number = e.GetErrorNumber();
        if (number == ENOENT || number == ENOTDIR)
            throw CppUtils::OrvaneException("File was not found").WithErrorNumber(number);
        CppUtils::IoErrorException failure(StringUtils::FormatString("Unable to read %s due to %s", path.c_str(), e.what()));
        failure.SetErrorNumber(number);
        throw failure;
    }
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
    const int descriptor = ::open(path.string().c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        const int number = errno;
        CppUtils::IoErrorException failure(StringUtils::FormatString("Invalid file %s", path.string().c_str()));
        failure.SetInfo("FilePath", path.string());
        failure.SetErrorNumber(number);
        throw failure;
    }
    _Descriptor file{descriptor};
    const std::uint64_t size = boost::filesystem::file_size(path);
    const std::uint64_t step = _ReportStep(size);

    std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    std::uint64_t done = 0;
    try {
        if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1) {
            throw std::runtime_error("SHA1 initialisation failed");
        }
        // The progress is reported where 1024-byte reads would report it: blocks are cut at those points.
        std::uint64_t nextReport = _NextReportPoint(0, size, step);
        auto digest = [&](const char* data, std::size_t length) {
            while (length > 0) {
                const std::size_t part =
                    nextReport > done && nextReport - done < length ? static_cast<std::size_t>(nextReport - done) : length;
                if (EVP_DigestUpdate(context.get(), data, part) != 1) {
                    throw std::runtime_error("SHA1 update failed");
                }
                done += part;
                data += part;
                length -= part;
                if (done == nextReport) {
                    progress(assetId, _Percent(done, size));
                    nextReport = _NextReportPoint(done, size, step);
                }
            }
        };
        _BlockReader reader(file.descriptor, size);
        std::unique_ptr<char[]> block(new char[HASH_BLOCK_SIZE]);
        for (;;) {
            const std::size_t read = reader.Read(block.get(), HASH_BLOCK_SIZE);
            if (read == 0) {
                break;
            }
            digest(block.get(), read);
        }
    } catch (const CppUtils::OrvaneException&) {
        throw;
    } catch (const std::exception& e) {
        CppUtils::IoErrorException failure(
            StringUtils::FormatString("Unable to read %s due to %s", path.string().c_str(), e.what()));
        failure.SetInfo("FilePath", path.string());
        // A read that failed keeps the system's number, which tells a drive that is gone from a failing one.
        const auto* system = dynamic_cast<const std::system_error*>(&e);
        if (system && system->code().category() == std::generic_category()) {
            failure.SetErrorNumber(system->code().value());
        }
        throw failure;
    }
    file.Close();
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

    const std::vector<std::uint8_t> bytes = _ReadDocument(fullPath);
    pugi::xml_document document;
    const pugi::xml_parse_result result = document.load_buffer(bytes.data(), bytes.size());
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

CppUtils::OrvaneException Utils::PackageLoadFailure(const CppUtils::OrvaneException& error, const std::string& folder,
                                                    const std::string& more)
{
    CppUtils::OrvaneException failure(more.empty() ? std::string(error.what()) : error.what() + (". " + more));
    failure.SetInfo("SourceFolderName", folder);
    for (const char* key : {"FilePath", "ElementName"}) {
        std::string value;
        if (error.GetInfo(key, value))
            failure.SetInfo(key, value);
    }
    if (const int number = error.GetErrorNumber())
        failure.SetErrorNumber(number);
    return failure;
}

} // namespace Orvane::LibLocker
