/*
 * Serves a loaded package's assets to the store client. It resolves an ID against the asset map
 * and each PKL and derives type and size from what it finds. Byte ranges are read with pread
 * through one cached descriptor. An Interop subtitle is replaced by a tar that go-tar builds on
 * first use inside a mkdtemp folder. That folder is created once per reader and removed, after the
 * open file is closed, when the reader is destroyed. Because a tar is reused while it exists on
 * disk, each subtitle's tar is built once unless building fails.
 */
#include "store/DcpReaderImpl.h"

#include <LibLocker/Utils.h>

#include "store/ChildProcess.h"

#include <LibDcp/Dcp.h>

#include <CppUtils/FileSystemUtils.h>
#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>
#include <boost/filesystem.hpp>

#include <log4cplus/loggingmacros.h>

#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <ios>
#include <system_error>
#include <unistd.h>

using Orvane::CppUtils::FileSystemUtils;
using Orvane::CppUtils::OrvaneException;
using Orvane::CppUtils::StringUtils;
using Orvane::CppUtils::Uuid;
using Orvane::LibDcp::Pkl;
using Orvane::LibLocker::Utils;

namespace fs = boost::filesystem;

namespace {

const char* const TAR_PROGRAM_NAME = "go-tar";
// A go-tar run longer than this is killed and counts as a failure.
const std::chrono::milliseconds TAR_TIMEOUT{30000};
// One read buffer is allocated per call; no transfer asks for more than a chunk.
const std::uint64_t MAX_READ_BYTES = 512ull * 1024 * 1024;

// Turns every backslash into a slash on any platform; used for paths from the package's documents,
// in the tar list and when comparing them.
std::string _Slashes(std::string path)
{
    boost::replace_all(path, "\\", "/");
    return path;
}

// A path on the go-tar command line. A backslash is a separator only where the platform says so; on
// POSIX systems it is an ordinary file-name character, and "My\Film" must not become "My/Film".
std::string _CommandLinePath(std::string path)
{
    if (fs::path::preferred_separator == '\\')
        boost::replace_all(path, "\\", "/");
    return path;
}

std::string _ExecutableFolder()
{
    std::vector<char> buffer(4096);
    // readlink does not null-terminate, so the length it returns is used; on failure the folder is
    // empty.
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0)
        return std::string();
    return fs::path(std::string(buffer.data(), static_cast<std::size_t>(length))).parent_path().string();
}

} // namespace

// The kind of document the ID names. entry is set only for PackingListEntry and points into _dcp,
// so it stays valid only while the Dcp does.
struct DcpReaderImpl::_Found {
    enum Kind { AssetMap, PackingList, PackingListEntry } kind = AssetMap;
    const Pkl::Asset* entry = nullptr;
};

DcpReaderImpl::DcpReaderImpl(Orvane::LibDcp::Dcp& dcp, const std::string& dcpPath)
    : _logger(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("DcpReader"))), _dcp(dcp), _dcpPath(dcpPath)
{
}

DcpReaderImpl::~DcpReaderImpl()
{
    // The asset file is closed before its folder's tree is removed.
    _CloseAsset();
    if (!_tarDirectory.empty()) {
        boost::system::error_code error;
        // The error_code overload keeps the destructor from throwing; a failed removal is only
        // logged.
        fs::remove_all(Utils::ToNativeEncoding(_tarDirectory), error);
        if (error)
            LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Failed to remove subtitle tar directory %s: %s",
                                                              _tarDirectory.c_str(), error.message().c_str()));
    }
}

// The asset map's own ID is checked first, then each PKL in turn: its own ID, then its asset list.
// The first match wins, and an ID found nowhere throws.
DcpReaderImpl::_Found DcpReaderImpl::_Find(const std::string& assetId)
{
    _Found found;
    if (assetId == _dcp.assetMap.id.ToString())
        return found;
    for (auto& pkl : _dcp.pkls) {
        if (assetId == pkl.id.ToString()) {
            found.kind = _Found::PackingList;
            return found;
        }
        try {
            // A PKL that does not list the ID throws NotFoundException, which only moves the
            // search on to the next PKL.
            found.entry = &pkl.GetAsset(Uuid(assetId));
            found.kind = _Found::PackingListEntry;
            return found;
        } catch (const Orvane::CppUtils::NotFoundException&) {
        }
    }
    throw OrvaneException("unable to find given asset id in all PKL(s)");
}

std::vector<std::string> DcpReaderImpl::GetAssetIds()
{
    // IDs come from the asset map alone, with the map's own ID first.
    std::vector<std::string> ids{_dcp.assetMap.id.ToString()};
    for (const auto& asset : _dcp.assetMap.assets)
        ids.push_back(asset.id.ToString());
    return ids;
}

std::string DcpReaderImpl::_GetAssetPath(const std::string& assetId)
{
    return Utils::GetAssetPath(_dcp, _dcpPath, Uuid(assetId));
}

std::uint64_t DcpReaderImpl::GetAssetSize(const std::string& assetId)
{
    const _Found found = _Find(assetId);
    // For the asset map and PKL documents, the size is that of the file at its resolved path.
    if (found.kind != _Found::PackingListEntry)
        return static_cast<std::uint64_t>(FileSystemUtils::GetSize(Utils::ToNativeEncoding(_GetAssetPath(assetId))));
    const int type = GetAssetType(assetId);
    // For an Interop subtitle, the size is the tar's, building the tar if needed, not the PKL's
    // Size.
    if (type == InteropSubtitleFile)
        return static_cast<std::uint64_t>(
            FileSystemUtils::GetSize(Utils::ToNativeEncoding(_GetSubtitleTarPath(assetId))));
    if (type == TrackFile || type == CompositionPlaylistFile) {
        // The store is told the size of what it will receive: the file must be what the PKL says.
        const std::string path = _GetAssetPath(assetId);
        const auto actual = static_cast<std::uint64_t>(FileSystemUtils::GetSize(Utils::ToNativeEncoding(path)));
        if (actual != found.entry->size)
            throw OrvaneException(StringUtils::FormatString(
                "size of asset %s on disk (%llu bytes) differs from its packing list (%llu bytes)", assetId.c_str(),
                static_cast<unsigned long long>(actual), static_cast<unsigned long long>(found.entry->size)))
                .WithInfo("FilePath", path);
    }
    // Any other type reports the PKL's Size without looking at the disk.
    return found.entry->size;
}

int DcpReaderImpl::GetAssetType(const std::string& assetId)
{
    _Found found;
    try {
        found = _Find(assetId);
    } catch (const OrvaneException&) {
        // Any lookup failure is reported with one fixed message, whatever _Find said.
        throw OrvaneException("unable to get asset type");
    }
    if (found.kind == _Found::AssetMap)
        return AssetMapFile;
    if (found.kind == _Found::PackingList)
        return PackingListFile;
    const std::string& type = found.entry->type;
    using MimeType = Pkl::Asset::MimeType;
    if (type == MimeType::INTEROP_CPL_FILE || type == MimeType::SMPTE_CPL_FILE)
        return CompositionPlaylistFile;
    if (type == MimeType::INTEROP_PICTURE_TRACK_FILE || type == MimeType::INTEROP_SOUND_TRACK_FILE ||
        type == MimeType::SMPTE_TRACK_FILE)
        return TrackFile;
    if (type == MimeType::INTEROP_SUBTITLE_TRACK_FILE)
        return InteropSubtitleFile;
    // Any MIME type not matched above counts as OtherFile.
    return OtherFile;
}

std::vector<std::uint8_t> DcpReaderImpl::ReadAssetBytes(const std::string& assetId, std::uint64_t offset,
                                                        std::uint64_t size)
{
    std::string path;
    try {
        // The size is checked before the buffer is allocated.
        if (size > MAX_READ_BYTES)
            throw OrvaneException(StringUtils::FormatString("read of %llu bytes is larger than allowed",
                                                            static_cast<unsigned long long>(size)));
        // Interop subtitle reads come from the tar, so offset and size are positions in the tar.
        path = GetAssetType(assetId) == InteropSubtitleFile ? _GetSubtitleTarPath(assetId) : _GetAssetPath(assetId);
        // Read with the system's calls: a failure keeps the system's words and number (a file that cannot be read
        // is a stream failure, which the transfer does not retry).
        if (assetId != _openAssetId) {
            // Only one asset is open per reader: a different ID closes the previous descriptor,
            // while repeated reads of one asset reuse it.
            _CloseAsset();
            _assetFile = ::open(Utils::ToNativeEncoding(path).c_str(), O_RDONLY | O_CLOEXEC);
            if (_assetFile < 0)
                throw std::ios_base::failure("cannot open " + path, std::error_code(errno, std::generic_category()));
            // The ID is cached only after a successful open, so a failed open leaves nothing
            // cached.
            _openAssetId = assetId;
        }
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        // pread may return fewer bytes than asked and does not move a file position; the loop
        // continues from done until the buffer is full.
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t read =
                ::pread(_assetFile, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (read < 0 && errno == EINTR)
                continue;
            if (read < 0)
                throw std::ios_base::failure("cannot read " + path, std::error_code(errno, std::generic_category()));
            // Zero means the file ended inside the range. Reading offset 100, size 50 of a
            // 120-byte file fills 20 bytes, then throws "ends before byte 150".
            if (read == 0)
                throw std::ios_base::failure(StringUtils::FormatString(
                    "%s ends before byte %llu", path.c_str(), static_cast<unsigned long long>(offset + size)));
            done += static_cast<std::size_t>(read);
        }
        return bytes;
    } catch (const boost::exception& error) {
        LOG4CPLUS_ERROR(_logger, StringUtils::FormatString(
                                     "boost exception while reading path: %s, offset: %llu, size: %llu, error: %s",
                                     path.c_str(), static_cast<unsigned long long>(offset),
                                     static_cast<unsigned long long>(size),
                                     boost::diagnostic_information(error).c_str()));
        throw;
    } catch (const std::exception& error) {
        LOG4CPLUS_ERROR(_logger, StringUtils::FormatString(
                                     "exception while reading path: %s, offset: %llu, size: %llu, error: %s",
                                     path.c_str(), static_cast<unsigned long long>(offset),
                                     static_cast<unsigned long long>(size), error.what()));
        throw;
    }
}

std::string DcpReaderImpl::GetAssetHash(const std::string& assetId)
{
    const Uuid id(assetId);
    const std::string path =
        GetAssetType(assetId) == InteropSubtitleFile ? _GetSubtitleTarPath(assetId) : _GetAssetPath(assetId);
    // The empty lambda discards hashing progress.
    return Utils::GetSha1HashString(fs::path(Utils::ToNativeEncoding(path)), id, [](const Uuid&, float) {});
}

std::string DcpReaderImpl::GetAssetFilePath(const std::string& assetId)
{
    // The same choice as in ReadAssetBytes, so callers see the tar for an Interop subtitle.
    return GetAssetType(assetId) == InteropSubtitleFile ? _GetSubtitleTarPath(assetId) : _GetAssetPath(assetId);
}

void DcpReaderImpl::Close()
{
    _CloseAsset();
}

void DcpReaderImpl::_CloseAsset()
{
    if (_assetFile >= 0)
        ::close(_assetFile);
    _assetFile = -1;
    // Clearing the ID makes the next read reopen the file.
    _openAssetId.clear();
}

std::string DcpReaderImpl::_GetSubtitleTarPath(const std::string& assetId)
{
    _CreateTarDirectory();
    const std::string tarPath = (fs::path(_tarDirectory) / (Uuid(assetId).ToString() + ".tar")).string();
    // A tar already on disk is reused. A failed build removes its tar, so a later call tries
    // again.
    if (!fs::exists(fs::status(Utils::ToNativeEncoding(tarPath))))
        _CreateSubtitleTar(tarPath, assetId);
    return tarPath;
}

void DcpReaderImpl::_CreateTarDirectory()
{
    if (!_tarDirectory.empty())
        return;
    // A private folder (mode 0700, unpredictable name) so no other user can swap a tar under us.
    const std::string pattern = (fs::temp_directory_path() / "orvane-subtitles-XXXXXX").string();
    // mkdtemp rewrites the template in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr)
        throw OrvaneException("unable to create temporary dir in the following path: " + pattern + ": " +
                              std::strerror(errno));
    // Set only on success; the destructor removes the folder only when this is non-empty.
    _tarDirectory = name.data();
}

void DcpReaderImpl::_WriteTarFileList(const std::string& listPath, const std::map<Uuid, std::string>& files)
{
    std::ofstream list;
    // With these flags a failed open or write throws, instead of leaving a short list for go-tar.
    list.exceptions(std::ios::failbit | std::ios::badbit);
    list.open(Utils::ToNativeEncoding(listPath), std::ios::binary | std::ios::out | std::ios::trunc);
    for (const auto& file : files)
        list << _Slashes(file.second) << ',' << file.first.ToString() << '\n';
    list.close();
}

std::string DcpReaderImpl::GetTarProgramPath()
{
    const std::string beside = FileSystemUtils::CombinePath(_ExecutableFolder(), TAR_PROGRAM_NAME);
#ifdef ORVANE_GO_TAR_BUILD_PATH
    // The build-tree program is used only when none is beside the executable and the build one
    // exists.
    if (!FileSystemUtils::IsFileExist(beside) && FileSystemUtils::IsFileExist(ORVANE_GO_TAR_BUILD_PATH))
        return ORVANE_GO_TAR_BUILD_PATH;
#endif
    return beside;
}

std::vector<std::string> DcpReaderImpl::_GetTarArguments(const std::string& tarPath, const std::string& listPath) const
{
    // Each option and path is its own argument, since RunChildProcess uses no shell and needs no
    // quoting.
    return {"-C", _CommandLinePath(_dcpPath), "-T", _CommandLinePath(listPath), "-cf", _CommandLinePath(tarPath)};
}

void DcpReaderImpl::_CreateSubtitleTar(const std::string& tarPath, const std::string& assetId)
{
    const Uuid id(assetId);
    const std::string listPath = (fs::path(_tarDirectory) / (id.ToString() + ".txt")).string();
    const std::vector<std::string> resources = Utils::GetSubtitleResources(_dcp, _dcpPath, id);

    std::map<Uuid, std::string> files;
    for (const auto& resource : resources) {
        // Each resource takes the first asset map entry whose first chunk path matches it once
        // slashes are unified. Assets without chunks or already taken are skipped, so two
        // identical resource paths need two distinct assets.
        for (const auto& asset : _dcp.assetMap.assets) {
            if (asset.chunks.empty() || files.count(asset.id))
                continue;
            const std::string chunkPath = Utils::SkipUriFileScheme(asset.chunks.front().path);
            if (fs::path(_Slashes(chunkPath)) == fs::path(_Slashes(resource))) {
                files[asset.id] = chunkPath;
                break;
            }
        }
    }
    // A resource with no matching asset leaves fewer files than resources; 3 resources with 2
    // matches throws.
    if (files.size() < resources.size())
        throw OrvaneException("unable to find all resources for subtitle in AssetMap: " + assetId);
    _WriteTarFileList(listPath, files);

    const std::string program = GetTarProgramPath();
    const std::vector<std::string> arguments = _GetTarArguments(tarPath, listPath);
    LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("Tar command: %s, arguments: %s", program.c_str(),
                                                       boost::algorithm::join(arguments, " ").c_str()));
    // Checked first so the log names the missing program instead of a spawn error.
    if (!FileSystemUtils::IsFileExist(program)) {
        LOG4CPLUS_ERROR(_logger, StringUtils::FormatString("Tar command '%s' doesn't exist", program.c_str()));
        throw OrvaneException("couldn't create subtitle resources tar for asset " + assetId);
    }
    const Orvane::LibLocker::ChildProcessResult run = Orvane::LibLocker::RunChildProcess(program, arguments, TAR_TIMEOUT);
    // A spawn failure, a kill at the time-out and a non-zero exit all fail alike, with both
    // outputs logged.
    if (!run.started || !run.finished || run.exitCode != 0) {
        LOG4CPLUS_ERROR(_logger, StringUtils::FormatString("go-tar process failed. stdout: '%s', stderr: '%s'",
                                                           run.output.c_str(), run.errorOutput.c_str()));
        boost::system::error_code ignored;
        // A partial tar is removed so the existence check in _GetSubtitleTarPath does not reuse
        // it.
        fs::remove(tarPath, ignored);
        throw OrvaneException("unable to create interop subtitle tar for subtitle asset: " + assetId);
    }
}
