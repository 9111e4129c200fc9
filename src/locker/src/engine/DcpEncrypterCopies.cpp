// The package files that are not re-wrapped (subtitle resources, the rest) are copied unchanged; what
// was read must still match the packing list.
#include "engine/DcpEncrypterImpl.h"

#include <LibLocker/Utils.h>

#include "rewrap/StreamSha1.h"

#include <LibDcp/SafePath.h>

#include <CppUtils/FileSystemUtils.h>
#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <filesystem>

using Orvane::CppUtils::FileSystemUtils;
using Orvane::CppUtils::OrvaneException;
using Orvane::CppUtils::StringUtils;
using Orvane::LibDcp::Pkl;

namespace fs = std::filesystem;

namespace Orvane::LibLocker {

// A source file that no longer matches its packing list (changed since it was verified) must not pass into
// the encrypted package: its new hash would be taken from the changed bytes, and nothing later could tell.
void DcpEncrypter::Impl::_CheckSourceHash(const std::string& hash, const std::optional<std::string>& declaredHash,
                                          const std::string& packagePath)
{
    if (!declaredHash || hash == *declaredHash) {
        return;
    }
    std::string relativePath = Utils::SkipUriFileScheme(packagePath);
    try {
        relativePath = LibDcp::SafePath::ToRelative(packagePath);
    } catch (const OrvaneException&) {
    }
    const std::string folderName = _DcpFolderName();
    SourceIntegrityException e(StringUtils::FormatString("Integrity verification failed for \"%s\" in DCP \"%s\"",
                                                         relativePath.c_str(), folderName.c_str()));
    e.SetInfo("AssetFileName", relativePath);
    e.SetInfo(SOURCE_FOLDER_NAME, folderName);
    throw e;
}

void DcpEncrypter::Impl::_CopyChecked(const std::string& packagePath, const std::optional<std::string>& declaredHash)
{
    const std::string source = LibDcp::SafePath::Resolve(_dcpPath, packagePath);
    Sha1Digest digest;
    _output->CopyFile(source, packagePath, [this, &digest](const char* block, std::size_t size) {
        digest.Update(block, size);
        _CheckStop();
    });
    _CheckSourceHash(digest.Finish(), declaredHash, packagePath);
}

void DcpEncrypter::Impl::_CopySubtitleResources(const Uuid& subtitleId, const std::vector<std::string>& relativePaths,
                                                const std::vector<AssetFileInfo>& infos)
{
    const std::size_t count = relativePaths.size();
    for (std::size_t i = 0; i < count; ++i) {
        // The resource's packing list entry: the ASSETMAP entry of the same package path.
        std::optional<std::string> declaredHash;
        for (const AssetFileInfo& info : infos) {
            try {
                if (FileSystemUtils::ArePathsEqual(LibDcp::SafePath::ToRelative(info.path.value_or(std::string())),
                                                   relativePaths[i])) {
                    declaredHash = info.hash;
                    break;
                }
            } catch (const OrvaneException&) {
            }
        }
        _CopyChecked(relativePaths[i], declaredHash);
        _ReportStatusAndCheckStop(subtitleId, static_cast<float>(i + 1) / static_cast<float>(count) * 100.0f);
    }
}

// Files that are neither track files nor subtitle files nor documents written later (projector data, an
// Interop caption document, fonts no subtitle loads) are copied unchanged, so the new ASSETMAP and PKLs
// never list a file the destination lacks.
void DcpEncrypter::Impl::_CopyRemainingFiles(Dcp& dcp, std::vector<AssetFileInfo>& infos)
{
    std::set<Uuid> documents;
    for (const Pkl& pkl : dcp.pkls) {
        documents.insert(pkl.id);
    }
    for (const Cpl& cpl : dcp.cpls) {
        documents.insert(cpl.id);
    }
    for (AssetFileInfo& info : infos) {
        const Uuid currentId = info.previousId.value_or(info.id);
        const std::string storedPath = info.path.value_or(std::string());
        if (documents.count(currentId) != 0 || _output->IsPrepared(storedPath)) {
            continue;
        }
        _CopyUnchanged(info);
        _CheckStop();
    }
}

void DcpEncrypter::Impl::_CopyUnchanged(AssetFileInfo& info)
{
    const std::string storedPath = info.path.value_or(std::string());
    _CopyChecked(storedPath, info.hash);
    if (!info.size) {
        // Listed by no PKL: the ASSETMAP gets the size of the file as it is.
        info.size = static_cast<std::uint64_t>(fs::file_size(_output->Prepare(storedPath)));
    }
}

} // namespace Orvane::LibLocker
