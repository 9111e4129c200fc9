/*
 * Checks a DCP folder against its own packing lists. It loads the package, with signature checks
 * only on request, and requires every PKL and CPL to use the ASSETMAP's standard and every PKL
 * asset to be located by the ASSETMAP. It then sorts the located entries into PKLs, CPLs, other
 * assets and subtitle resources, and checks each file's presence, size and SHA-1 against its PKL
 * entry. Progress goes through the status function with done and total counts, and a stop request
 * there throws VerificationStoppedException. DcpVerifier forwards to Impl, and a status function
 * must be set before Verify, as Impl calls it unconditionally.
 */
#include "engine/DcpVerifier.h"

#include <LibLocker/Utils.h>

#include "engine/KeyedTracks.h"
#include "engine/PklEntries.h"
#include "engine/SourceCplChecks.h"

#include <LibDcp/Dcp.h>
#include <LibDcp/SafePath.h>

#include <CppUtils/FileSystemUtils.h>

#include <log4cplus/logger.h>

#include <set>

using Orvane::CppUtils::FileSystemUtils;
using Orvane::CppUtils::OrvaneException;
using Orvane::CppUtils::Uuid;
using Orvane::LibDcp::AssetFileInfo;
using Orvane::LibDcp::Dcp;
using Orvane::LibDcp::Pkl;
using Orvane::LibDcp::SafePath;

namespace Orvane::LibLocker {

namespace {

// The info key under which every failure here names the offending file.
const char* const ASSET_FILE_NAME = "AssetFileName";

// Also used for PKL assets the ASSETMAP does not locate, where the asset id text is given in place
// of a path.
[[noreturn]] void _ThrowNotFound(const std::string& relativePath)
{
    CppUtils::NotFoundException e("Not found");
    e.SetInfo(ASSET_FILE_NAME, relativePath);
    throw e;
}

// The package path of an entry as a clean relative path; a path that would leave the package is refused
// with the file named the way the other verification failures name it.
std::string _RelativePath(const AssetFileInfo& info)
{
    const std::string stored = info.path.value_or(std::string());
    try {
        return SafePath::ToRelative(stored);
    } catch (OrvaneException& e) {
        e.SetInfo(ASSET_FILE_NAME, Utils::SkipUriFileScheme(stored));
        throw;
    }
}

// Refusals from Resolve get the relative path attached, like the other failures.
std::string _ResolvedPath(const std::string& folder, const std::string& relativePath)
{
    try {
        return SafePath::Resolve(folder, relativePath);
    } catch (OrvaneException& e) {
        e.SetInfo(ASSET_FILE_NAME, relativePath);
        throw;
    }
}

// Existence and size of one file against its PKL size. Only a file that is not there is missing: one that
// cannot be looked at (its drive gone, a failing disk) is a failed read, told with the system's words.
void _CheckPresenceAndSize(const std::string& fullPath, const std::string& relativePath,
                           const std::optional<std::uint64_t>& declaredSize)
{
    bool found = false;
    try {
        found = FileSystemUtils::IsFileFound(fullPath);
    } catch (OrvaneException& e) {
        e.SetInfo(ASSET_FILE_NAME, relativePath);
        throw;
    }
    if (!found) {
        _ThrowNotFound(relativePath);
    }
    // A missing declared size or a negative size from GetSize fails the same way as unequal sizes.
    // For example, a declared 1024 against 1000 found fails.
    const std::int64_t size = FileSystemUtils::GetSize(fullPath);
    if (!declaredSize || size < 0 || static_cast<std::uint64_t>(size) != *declaredSize) {
        DcpVerifier::SizeMismatchException e;
        e.SetInfo(ASSET_FILE_NAME, relativePath);
        throw e;
    }
}

void _CheckHash(const std::string& hash, const std::optional<std::string>& declaredHash,
                const std::string& relativePath)
{
    // A missing declared hash fails too, so every file checked here needs a PKL hash.
    if (!declaredHash || hash != *declaredHash) {
        DcpVerifier::IntegrityFailureException e;
        e.SetInfo(ASSET_FILE_NAME, relativePath);
        throw e;
    }
}

} // namespace

DcpVerifier::DcpStandardMismatchException::DcpStandardMismatchException()
    : OrvaneException("DCP standard in AssetMap mismatched")
{
}

DcpVerifier::SizeMismatchException::SizeMismatchException() : OrvaneException("Asset size in PKL mismatched") {}

DcpVerifier::IntegrityFailureException::IntegrityFailureException() : OrvaneException("Integrity verification failed")
{
}

DcpVerifier::VerificationStoppedException::VerificationStoppedException() : OrvaneException("DCP Verification stopped")
{
}

// Holds the counters passed to the status function. Verify sets _totalCount before any report and
// zeroes _doneCount right before the first one.
class DcpVerifier::Impl {
public:
    Impl() : _logger(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("DcpVerifier"))) {}

    void SetStatusFunction(StatusFunction statusFunction) { _statusFunction = std::move(statusFunction); }
    void Verify(const std::string& folder, unsigned int flags);
    void _UpdateVerificationProgress(const Uuid& id, float percent);

private:
    // Pairs a file with its PKL type; an empty type marks a subtitle resource that is checked on
    // its own.
    struct Entry {
        const AssetFileInfo* info;
        std::string type;
    };

    void _VerifyAsset(const std::string& folder, const AssetFileInfo& info);
    void _VerifyInteropSubtitle(Dcp& dcp, const std::string& folder, const std::vector<AssetFileInfo>& infos,
                                const Uuid& subtitleId);
    const AssetFileInfo& _GetResourceFileInfo(const std::string& folder, const std::vector<AssetFileInfo>& infos,
                                              const std::string& resourcePath);

    std::uint32_t _doneCount = 0;
    std::uint32_t _totalCount = 0;
    StatusFunction _statusFunction;
    log4cplus::Logger _logger;
};

void DcpVerifier::Impl::Verify(const std::string& folder, unsigned int flags)
{
    Dcp dcp;
    std::vector<AssetFileInfo> infos;
    try {
        Dcp::LoadOptions options;
        // Signatures are checked during Load only when VERIFY_SIGNATURES is set.
        options.skipSignatureVerification = (flags & VERIFY_SIGNATURES) == 0;
        dcp.Load(folder, options);
        infos = dcp.GetAssetFileInfos();
    } catch (const OrvaneException& e) {
        throw Utils::PackageLoadFailure(e, folder);
    }

    // The first PKL, then the first CPL, whose standard differs from the ASSETMAP's is named by
    // its id.
    for (const Pkl& pkl : dcp.pkls) {
        if (pkl.standard != dcp.assetMap.standard) {
            DcpStandardMismatchException e;
            e.SetInfo("AssetId", pkl.id.ToString());
            throw e;
        }
    }
    for (const LibDcp::Cpl& cpl : dcp.cpls) {
        if (cpl.standard != dcp.assetMap.standard) {
            DcpStandardMismatchException e;
            e.SetInfo("AssetId", cpl.id.ToString());
            throw e;
        }
    }
    // FOR_ENCRYPTION adds the refusals the encrypter also applies to its source, so such a package
    // fails here first.
    if ((flags & FOR_ENCRYPTION) != 0) {
        SourceCplChecks::RefuseCarriedSignatures(dcp);
        SourceCplChecks::RefuseCompositionsNotKeptWhole(dcp, KeyedTracks::TrackFileIds(dcp, folder));
    }

    // A file a packing list names but the ASSETMAP does not locate could never be checked.
    std::set<Uuid> mapped;
    for (const AssetFileInfo& info : infos) {
        mapped.insert(info.id);
    }
    for (const Pkl& pkl : dcp.pkls) {
        for (const Pkl::Asset& asset : pkl.assets) {
            if (mapped.count(asset.id) == 0) {
                _ThrowNotFound(asset.id.ToString());
            }
        }
    }

    // The 1 counts the ASSETMAP. For example, one PKL, one CPL, two MXFs and an Interop subtitle
    // loading one font give 1+1+1+3 = 6, since the font is checked with its subtitle.
    _totalCount = 1;
    std::vector<const AssetFileInfo*> pklEntries;
    std::vector<const AssetFileInfo*> cplEntries;
    std::vector<Entry> assetEntries;
    std::vector<const AssetFileInfo*> resourceEntries;
    for (const AssetFileInfo& info : infos) {
        const LibDcp::AssetMap::Asset& asset = dcp.assetMap.GetAsset(info.id);
        // PKLs are not hashed here; they only get a full progress report.
        if (asset.packingList) {
            pklEntries.push_back(&info);
            ++_totalCount;
            continue;
        }
        const Pkl::Asset* entry = PklEntries::FindFirst(dcp, info.id);
        // A located file that no PKL lists is neither counted nor checked.
        if (!entry) {
            continue;
        }
        if (PklEntries::IsCplType(entry->type)) {
            cplEntries.push_back(&info);
            ++_totalCount;
        } else if (PklEntries::IsSubtitleResourceType(entry->type)) {
            // Resources are not counted yet; only those no subtitle loads are added below.
            resourceEntries.push_back(&info);
        } else {
            assetEntries.push_back(Entry{&info, entry->type});
            ++_totalCount;
        }
    }

    // Fonts and images are checked with the Interop subtitle that loads them; those that no subtitle loads
    // (a SMPTE package's, or stray ones) are checked on their own so that every listed file is hashed once.
    std::set<Uuid> loadedResources;
    for (const Entry& entry : assetEntries) {
        if (entry.type != Pkl::Asset::MimeType::INTEROP_SUBTITLE_TRACK_FILE) {
            continue;
        }
        try {
            for (const std::string& resource : Utils::GetSubtitleResources(dcp, folder, entry.info->id)) {
                loadedResources.insert(_GetResourceFileInfo(folder, infos, resource).id);
            }
        } catch (const std::exception&) {
            // Reported in order when the subtitle itself is checked.
        }
    }
    for (const AssetFileInfo* resource : resourceEntries) {
        if (loadedResources.count(resource->id) == 0) {
            assetEntries.push_back(Entry{resource, std::string()});
            ++_totalCount;
        }
    }

    // Reports go in a fixed order: the ASSETMAP, the PKLs, the CPLs, then the other assets in
    // ASSETMAP order, with unloaded resources last.
    _doneCount = 0;
    _UpdateVerificationProgress(dcp.assetMap.id, 100);
    ++_doneCount;
    for (const AssetFileInfo* pkl : pklEntries) {
        _UpdateVerificationProgress(pkl->id, 100);
        ++_doneCount;
    }
    for (const AssetFileInfo* cpl : cplEntries) {
        _VerifyAsset(folder, *cpl);
        ++_doneCount;
    }
    for (const Entry& entry : assetEntries) {
        if (entry.type == Pkl::Asset::MimeType::INTEROP_SUBTITLE_TRACK_FILE) {
            _VerifyInteropSubtitle(dcp, folder, infos, entry.info->id);
        } else {
            _VerifyAsset(folder, *entry.info);
        }
        ++_doneCount;
    }
}

// Each report passes the id, percent and both counts. A stop set by the callback ends verification
// by throwing.
void DcpVerifier::Impl::_UpdateVerificationProgress(const Uuid& id, float percent)
{
    bool stop = false;
    _statusFunction(id.ToString(), percent, _doneCount, _totalCount, stop);
    if (stop) {
        throw VerificationStoppedException();
    }
}

// The entry's path is made relative and resolved in the folder, checked for presence and size,
// then hashed with progress reported under the entry's id.
void DcpVerifier::Impl::_VerifyAsset(const std::string& folder, const AssetFileInfo& info)
{
    const std::string relativePath = _RelativePath(info);
    const std::string fullPath = _ResolvedPath(folder, relativePath);
    _CheckPresenceAndSize(fullPath, relativePath, info.size);
    const std::string hash = Utils::GetSha1HashString(
        fullPath, info.id, [this](const Uuid& id, float percent) { _UpdateVerificationProgress(id, percent); });
    _CheckHash(hash, info.hash, relativePath);
}

void DcpVerifier::Impl::_VerifyInteropSubtitle(Dcp& dcp, const std::string& folder,
                                               const std::vector<AssetFileInfo>& infos, const Uuid& subtitleId)
{
    const std::vector<std::string> resources = Utils::GetSubtitleResources(dcp, folder, subtitleId);
    const std::size_t count = resources.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& relativePath = resources[i];
        const AssetFileInfo& info = _GetResourceFileInfo(folder, infos, relativePath);
        const std::string fullPath = _ResolvedPath(folder, relativePath);
        _CheckPresenceAndSize(fullPath, relativePath, info.size);
        // Fonts and images are small: no progress while one is hashed.
        const std::string hash = Utils::GetSha1HashString(fullPath, info.id, [](const Uuid&, float) {});
        _CheckHash(hash, info.hash, relativePath);
        // Progress follows the resources checked. With four resources it reports 25, 50, 75 and
        // 100; with none it reports nothing.
        _UpdateVerificationProgress(subtitleId, static_cast<float>(i + 1) / static_cast<float>(count) * 100.0f);
    }
}

// A linear search over all entries, in which entries whose paths cannot be made relative are
// skipped. If no entry matches, it throws.
const AssetFileInfo& DcpVerifier::Impl::_GetResourceFileInfo(const std::string&, const std::vector<AssetFileInfo>& infos,
                                                             const std::string& resourcePath)
{
    // Both sides as clean relative paths, so "./font.ttf" in the ASSETMAP finds "font.ttf".
    for (const AssetFileInfo& info : infos) {
        std::string relative;
        try {
            relative = SafePath::ToRelative(info.path.value_or(std::string()));
        } catch (const OrvaneException&) {
            continue;
        }
        if (FileSystemUtils::ArePathsEqual(relative, resourcePath)) {
            return info;
        }
    }
    throw OrvaneException("Unable to get subtitle resource hash");
}

// Impl carries all the state, so the header needs no Impl details.
DcpVerifier::DcpVerifier() : _impl(std::make_unique<Impl>()) {}

DcpVerifier::~DcpVerifier() = default;

void DcpVerifier::SetStatusFunction(StatusFunction statusFunction)
{
    _impl->SetStatusFunction(std::move(statusFunction));
}

void DcpVerifier::Verify(const std::string& dcpFolder, unsigned int flags)
{
    _impl->Verify(dcpFolder, flags);
}

} // namespace Orvane::LibLocker
