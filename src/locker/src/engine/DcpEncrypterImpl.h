#pragma once

#include <LibLocker/DcpEncrypter.h>
#include <LibLocker/MxfWrapper.h>

#include "engine/BackgroundSha1.h"
#include "engine/SigningChecks.h"
#include "files/StagedOutput.h"

#include <LibDcp/Dcp.h>
#include <LibDcp/Kdm.h>

#include <CppUtils/DateTime.h>
#include <CppUtils/OpenSsl/X509Ptr.h>
#include <CppUtils/Uuid.h>

#include <log4cplus/logger.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Orvane::LibLocker {

// The encryption's state and stages. Encrypt (DcpEncrypter.cpp) runs the stages in order; each stage has a
// file of its own: DcpEncrypterTrackFiles.cpp (re-wrap of the track files), DcpEncrypterCopies.cpp (the
// package files copied unchanged), DcpEncrypterDocuments.cpp (keys and package documents) and
// DcpEncrypterSigning.cpp (signing and KDM round trips with the web service).
class DcpEncrypter::Impl {
    using AssetFileInfo = LibDcp::AssetFileInfo;
    using Clock = std::chrono::steady_clock;
    using Cpl = LibDcp::Cpl;
    using DateTime = CppUtils::DateTime;
    using Dcp = LibDcp::Dcp;
    using DocumentKind = SigningChecks::DocumentKind;
    using Kdm = LibDcp::Kdm;
    using UserText = LibDcp::UserText;
    using Uuid = CppUtils::Uuid;
    using X509Ptr = CppUtils::OpenSsl::X509Ptr;

public:
    Impl() : _logger(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("DcpEncrypter"))) {}

    void SetStatusFunction(StatusFunction statusFunction) { _statusFunction = std::move(statusFunction); }
    void SetTiming(const Timing& timing) { _timing = timing; }
    void SetStagingFolderName(const std::string& name) { _stagingFolderName = name; }
    void SetDestinationFolderId(const std::string& identity) { _destinationFolderId = identity; }

    void Encrypt(const std::string& dcpPath, const std::string& outPath, DralikClient& client,
                 std::map<Uuid, Uuid>& newAssetIds);

private:
    static constexpr const char* SOURCE_FOLDER_NAME = "SourceFolderName";

    // The package and its new ids (DcpEncrypter.cpp).
    void _CheckFolders();
    void _LoadSource(Dcp& dcp, std::vector<AssetFileInfo>& infos);
    void _ClassifyAndRemap(Dcp& dcp, std::vector<AssetFileInfo>& infos, std::map<Uuid, Uuid>& newAssetIds,
                           const std::set<Uuid>& keyedTrackIds, std::set<Uuid>& interopSubtitleIds);
    void _ReportStatus(const Uuid& assetId, float progress);
    void _ReportStatusAndCheckStop(const Uuid& assetId, float progress);
    void _CheckStop() const;
    AssetFileInfo& _GetAssetFileInfo(const Uuid& id, std::vector<AssetFileInfo>& infos);
    std::string _DcpFolderName() const;

    // Track files (DcpEncrypterTrackFiles.cpp).
    // A file that the package says is a track file (judged by its id in the source).
    bool _IsTrackFile(const AssetFileInfo& info) const;
    // A track file that no CPL plays, so that no KDM could carry its key.
    bool _IsUnkeyedTrackFile(const AssetFileInfo& info, const std::set<Uuid>& keyedTrackIds) const;
    void _WrapTrackFilesAndSubtitles(Dcp& dcp, std::vector<AssetFileInfo>& infos, const std::set<Uuid>& keyedTrackIds,
                                     const std::set<Uuid>& interopSubtitleIds, std::map<Uuid, Kdm::Key>& assetKeys);
    void _CopyUnkeyedTrackFile(AssetFileInfo& info);
    std::string _Wrap(AssetFileInfo& info, Kdm::Key& key);
    [[noreturn]] void _ThrowWrapFailure(const std::string& storedPath, std::exception_ptr failure);
    void _StartHash(AssetFileInfo& info, const std::string& storedPath, const std::string& destination);
    bool _PassOnPendingHash(bool wait);
    void _FinishPendingHash();
    void _CreateTargetKey(MxfWrapper::AesKey& key);
    void _UpdateMxfEncryptionProgress(Uuid assetId, unsigned current, unsigned total, bool& stop);

    // Copies (DcpEncrypterCopies.cpp).
    void _CopySubtitleResources(const Uuid& subtitleId, const std::vector<std::string>& relativePaths,
                                const std::vector<AssetFileInfo>& infos);
    // Copies a package file unchanged and checks what was read against the packing list's hash.
    void _CopyChecked(const std::string& packagePath, const std::optional<std::string>& declaredHash);
    void _CheckSourceHash(const std::string& hash, const std::optional<std::string>& declaredHash,
                          const std::string& packagePath);
    // Copies the package file of the entry unchanged; an entry that no PKL lists gets the file's size.
    void _CopyUnchanged(AssetFileInfo& info);
    void _CopyRemainingFiles(Dcp& dcp, std::vector<AssetFileInfo>& infos);

    // CPLs as read from the source (DcpEncrypterSourceCpls.cpp).
    void _CheckSourceCpl(const Dcp& dcp, const Uuid& id, const std::vector<std::uint8_t>& bytes);
    void _CheckSourceCplsCanBeSigned(const Dcp& dcp);

    // Keys and documents (DcpEncrypterDocuments.cpp).
    void _AssignCplKeys(Dcp& dcp, std::map<Uuid, Kdm::Key>& assetKeys, std::map<Uuid, std::vector<Kdm::Key>>& cplKeys);
    void _CheckAssetKey(const Uuid& assetId, const std::map<Uuid, Kdm::Key>& assetKeys);
    void _UpdatePklEntries(Dcp& dcp, const std::string& signedXml, const Cpl& cpl);
    void _UpdateAssetMapChunk(Dcp& dcp, const Uuid& id, const std::string& path, const std::uint64_t& size);
    void _SaveVolIndex(Dcp& dcp);
    void _SaveAssetMap(Dcp& dcp);
    void _SaveXml(const std::string& relativePath, const std::string& xml);

    // Signing and KDMs (DcpEncrypterSigning.cpp).
    std::string _GetCertificateChain(DralikClient& client);
    void _SignCplsAndUploadKdms(Dcp& dcp, std::vector<AssetFileInfo>& infos, DralikClient& client,
                                const std::string& certificateChain, std::map<Uuid, std::vector<Kdm::Key>>& cplKeys);
    void _SignPkls(Dcp& dcp, std::vector<AssetFileInfo>& infos, DralikClient& client);
    void _GenerateAndUploadKdm(std::vector<AssetFileInfo>& infos, DralikClient& client, X509Ptr& recipient,
                               const DateTime& notValidAfter, const std::vector<Kdm::Key>& keys, const Cpl& cpl);
    UserText _GetContentTitleText(const Cpl& cpl);
    std::string _WaitForSignature(DocumentKind kind, DralikClient& client, const Uuid& id, const std::string& text,
                                  const std::string& relativePath, const X509* signer);
    // Makes the call again while the web service fails in a way that may pass (5xx, 429, a reply that is not
    // its own), pausing with a growing backoff, so that a passing fault never costs the finished re-wrap;
    // other failures, and the last, go to the caller. A call the client stopped stops the stage.
    bool _CallService(const Uuid& reportId, const std::function<bool()>& call);
    // Waits that long, reporting the document as busy (and so seeing a stop) at least every stop-check
    // interval.
    void _PauseReporting(const Uuid& id, Clock::duration pause);

    std::string _dcpPath;
    std::string _outPath;
    DateTime _issueDate;
    std::uint32_t _doneCount = 0;
    std::uint32_t _totalCount = 0;
    bool _stop = false;
    StatusFunction _statusFunction;
    log4cplus::Logger _logger;
    Timing _timing;
    std::string _stagingFolderName;
    std::string _destinationFolderId;
    std::unique_ptr<StagedOutput> _output;
    // The source ids of the package's track files (KeyedTracks::TrackFileIds).
    std::set<Uuid> _trackFileIds;
    // The re-wrapped track file whose hash is still being computed while the next one is re-wrapped. Its
    // reports come before any report of the next file, so each file's reports keep their order and values.
    struct _PendingHash {
        AssetFileInfo* info = nullptr;
        std::string storedPath;
        std::unique_ptr<BackgroundSha1> hash;
        std::exception_ptr failure; // the hashing failed; thrown as this file's failure
    };
    std::unique_ptr<_PendingHash> _pending;
    // The company certificate: recipient of the KDMs and signer of the CPLs and PKLs.
    X509Ptr _companyCertificate;
};

} // namespace Orvane::LibLocker
