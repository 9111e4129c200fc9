// The re-wrap of the track files: each one gets a new asset id and its own content key; its new file is
// hashed while the next one is re-wrapped.
#include "engine/DcpEncrypterImpl.h"

#include <LibLocker/Utils.h>

#include <LibDcp/SafePath.h>

#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <log4cplus/loggingmacros.h>

#include <openssl/rand.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>

using Orvane::CppUtils::OrvaneException;
using Orvane::CppUtils::StringUtils;

namespace fs = std::filesystem;

namespace Orvane::LibLocker {

bool DcpEncrypter::Impl::_IsTrackFile(const AssetFileInfo& info) const
{
    return _trackFileIds.count(info.previousId.value_or(info.id)) != 0;
}

bool DcpEncrypter::Impl::_IsUnkeyedTrackFile(const AssetFileInfo& info, const std::set<Uuid>& keyedTrackIds) const
{
    return _IsTrackFile(info) && keyedTrackIds.count(info.previousId.value_or(info.id)) == 0;
}

// Track files and Interop subtitles in the order the package lists them; each track file's hash reports
// come before the next file's.
void DcpEncrypter::Impl::_WrapTrackFilesAndSubtitles(Dcp& dcp, std::vector<AssetFileInfo>& infos,
                                                     const std::set<Uuid>& keyedTrackIds,
                                                     const std::set<Uuid>& interopSubtitleIds,
                                                     std::map<Uuid, Kdm::Key>& assetKeys)
{
    for (AssetFileInfo& listed : infos) {
        const std::string storedPath = listed.path.value_or(std::string());
        if (_IsUnkeyedTrackFile(listed, keyedTrackIds)) {
            _FinishPendingHash();
            _CopyUnkeyedTrackFile(listed);
        } else if (_IsTrackFile(listed)) {
            AssetFileInfo& info = _GetAssetFileInfo(listed.id, infos);
            Kdm::Key& key = assetKeys[info.id];
            std::string destination;
            std::exception_ptr failure;
            try {
                destination = _Wrap(info, key);
            } catch (...) {
                failure = std::current_exception();
            }
            // The file before this one was hashed meanwhile: its reports, and its failure, come first.
            _FinishPendingHash();
            if (failure) {
                _ThrowWrapFailure(storedPath, failure);
            }
            _StartHash(info, storedPath, destination);
        } else if (listed.previousId && interopSubtitleIds.count(*listed.previousId) != 0) {
            _FinishPendingHash();
            const std::vector<std::string> relativePaths =
                Utils::GetSubtitleResources(dcp, _dcpPath, *listed.previousId);
            _CopySubtitleResources(*listed.previousId, relativePaths, infos);
            ++_doneCount;
        }
    }
    _FinishPendingHash();
}

// Its content key would reach no KDM, so encrypting it would lose it for good: it goes into the package as
// it is, under its own id, checked against its packing list.
void DcpEncrypter::Impl::_CopyUnkeyedTrackFile(AssetFileInfo& info)
{
    const std::string storedPath = info.path.value_or(std::string());
    LOG4CPLUS_WARN(_logger, StringUtils::FormatString(
                                "Track file %s of DCP at %s stays unencrypted: no CPL plays it as an encrypted track, "
                                "so no KDM could deliver a key for it",
                                Utils::SkipUriFileScheme(storedPath), _DcpFolderName().c_str()));
    _CopyUnchanged(info);
    _ReportStatusAndCheckStop(info.id, 100);
    ++_doneCount;
}

// Re-wraps one track file into the staging folder and gives the new file's path; its hash comes after.
std::string DcpEncrypter::Impl::_Wrap(AssetFileInfo& info, Kdm::Key& key)
{
    const std::string storedPath = info.path.value_or(std::string());
    const std::string relativePath = Utils::SkipUriFileScheme(storedPath);
    LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("Starting wrap of MXF %s at %s", relativePath.c_str(),
                                                       _DcpFolderName().c_str()));
    MxfWrapper wrapper(LibDcp::SafePath::Resolve(_dcpPath, storedPath), MxfWrapper::AesKey::NIL);
    const Uuid assetId = info.id;
    wrapper.SetProgressCallback([this, assetId](std::uint32_t current, std::uint32_t total, bool& stop) {
        _UpdateMxfEncryptionProgress(assetId, current, total, stop);
    });
    MxfWrapper::AesKey target;
    _CreateTargetKey(target);
    const std::string destination = _output->Prepare(storedPath);
    wrapper.Wrap(destination, info.id, target);
    _CheckStop();
    _CheckSourceHash(wrapper.SourceHash(), info.hash, storedPath);

    info.size = static_cast<std::uint64_t>(fs::file_size(destination));
    key.id = target.id;
    std::copy(target.key.begin(), target.key.end(), key.key.begin());
    return destination;
}

// Every failure of a track file but a stop becomes the stage's "Failed to wrap" failure.
void DcpEncrypter::Impl::_ThrowWrapFailure(const std::string& storedPath, std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const EncryptionStoppedException&) {
        throw;
    } catch (const SourceIntegrityException&) {
        throw;
    } catch (const std::exception& e) {
        // The new file's place as the user knows it, not as the re-wrap reached it.
        const auto shown = [this](const std::string& text) { return _output ? _output->Shown(text) : text; };
        OrvaneException error(StringUtils::FormatString(
            "%s: %s",
            StringUtils::FormatString("Failed to wrap %s of %s", storedPath.c_str(), _DcpFolderName().c_str()).c_str(),
            shown(e.what()).c_str()));
        // The file, the file the failed step read or wrote and the system's own words and error number, for the
        // user's message.
        error.SetInfo("MxfFileName", Utils::SkipUriFileScheme(storedPath));
        if (const auto* orvane = dynamic_cast<const OrvaneException*>(&e)) {
            for (const char* key : {"Detail", "FilePath"}) {
                std::string value;
                if (orvane->GetInfo(key, value))
                    error.SetInfo(key, shown(value));
            }
            if (const int number = orvane->GetErrorNumber())
                error.SetErrorNumber(number);
        } else if (const auto* system = dynamic_cast<const fs::filesystem_error*>(&e)) {
            error.SetInfo("FilePath", shown(system->path1().string()));
            if (system->code().category() == std::generic_category() ||
                system->code().category() == std::system_category())
                error.SetErrorNumber(system->code().value());
        }
        throw error;
    }
}

// The new file is hashed on a thread of its own while the next track file is re-wrapped.
void DcpEncrypter::Impl::_StartHash(AssetFileInfo& info, const std::string& storedPath, const std::string& destination)
{
    auto pending = std::make_unique<_PendingHash>();
    pending->info = &info;
    pending->storedPath = storedPath;
    pending->hash = std::make_unique<BackgroundSha1>(destination, info.id);
    _pending = std::move(pending);
}

// Passes on the hashing reports of the pending file (50 to 100); with `wait` until its hash is known. True
// once the file is done: hash recorded, done count raised. Without `wait` (inside the next file's re-wrap) a
// stop or a failure is only kept, for the re-wrap to end first.
bool DcpEncrypter::Impl::_PassOnPendingHash(bool wait)
{
    _PendingHash& pending = *_pending;
    if (wait) {
        _CheckStop();
        if (pending.failure) {
            _ThrowWrapFailure(pending.storedPath, pending.failure);
        }
    } else if (_stop || pending.failure) {
        return false;
    }
    std::vector<float> percents;
    bool ended = false;
    do {
        percents.clear();
        ended = pending.hash->TakeProgress(percents, wait);
        for (const float percent : percents) {
            _ReportStatus(pending.info->id, percent * 50 / 100 + 50);
            if (_stop) {
                if (wait) {
                    throw EncryptionStoppedException();
                }
                return false;
            }
        }
    } while (wait && !ended);
    if (!ended) {
        return false;
    }
    try {
        pending.info->hash = pending.hash->Result();
    } catch (...) {
        pending.failure = std::current_exception();
        if (wait) {
            _ThrowWrapFailure(pending.storedPath, pending.failure);
        }
        return false;
    }
    LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("%s encrypted successfully.", pending.storedPath.c_str()));
    ++_doneCount;
    _pending.reset();
    return true;
}

void DcpEncrypter::Impl::_FinishPendingHash()
{
    if (_pending) {
        _PassOnPendingHash(true);
    }
}

void DcpEncrypter::Impl::_CreateTargetKey(MxfWrapper::AesKey& key)
{
    key.id = Uuid::Generate();
    const int seed = static_cast<int>(time(nullptr));
    RAND_seed(&seed, sizeof(seed));
    if (RAND_bytes(key.key.data(), static_cast<int>(key.key.size())) != 1) {
        throw OrvaneException("Target Encryption Key creation failed");
    }
}

void DcpEncrypter::Impl::_UpdateMxfEncryptionProgress(Uuid assetId, unsigned current, unsigned total, bool& stop)
{
    // While the file before is still being hashed, its reports go first and this file's wait; a failure of
    // that file ends this re-wrap early, to be thrown as that file's failure.
    if (_pending && !_PassOnPendingHash(false)) {
        stop = _stop || _pending->failure;
        return;
    }
    _ReportStatus(assetId, static_cast<float>(static_cast<double>(current) / total * 50));
    stop = _stop;
}

} // namespace Orvane::LibLocker
