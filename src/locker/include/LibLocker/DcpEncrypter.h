#pragma once

#include <LibLocker/StatusFunction.h>

#include <CppUtils/OrvaneException.h>
#include <CppUtils/Uuid.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace Orvane::LibLocker {

class DralikClient;

// Turns one DCP folder into an encrypted DCP in a destination folder: every MXF track file re-wrapped with a
// new asset id and its own AES-128 content key, Interop subtitles copied with their fonts and images, other
// package files copied byte for byte, CPLs and PKLs re-dated and signed by the web service, one KDM per CPL
// for the company certificate handed to the service, then a new VOLINDEX and ASSETMAP.
//
// Every source file that is read (track files re-wrapped, other files copied, CPLs parsed to be signed anew)
// is hashed as it is read and must still match its packing list; one that does not fails the stage
// (SourceIntegrityException). A CPL is parsed from the very bytes that were hashed.
//
// Use: construct, SetStatusFunction, Encrypt once, destroy. Everything runs on the calling thread.
// The destination must exist and must neither be, contain nor lie inside the source (except in a hidden folder
// of the source, which holds none of its files). Nothing appears at the final paths in the destination until
// the whole stage has succeeded; a failed or stopped stage removes what it wrote and the folders it made, and
// leaves everything else in the destination as it was.
class DcpEncrypter {
public:
    // The status function asked to stop.
    class EncryptionStoppedException : public CppUtils::OrvaneException {
    public:
        EncryptionStoppedException();
    };
    // A source file whose bytes, as the stage read them, differ from its packing list's hash (it changed
    // after verification): "Integrity verification failed for "<file>" in DCP "<folder name>"", with the
    // details "AssetFileName" and "SourceFolderName". Nothing has been published when it is thrown.
    class SourceIntegrityException : public CppUtils::OrvaneException {
    public:
        explicit SourceIntegrityException(const std::string& message);
    };

    struct Timing {
        // Pause between two questions for a signed CPL, PKL or KDM.
        std::chrono::milliseconds signingPoll{5000};
        // While waiting, a busy report (and so a chance to stop) comes at least this often.
        std::chrono::milliseconds stopCheckInterval{1000};
        // Overall limit of the wait for one signed document.
        std::chrono::milliseconds signingWaitLimit{std::chrono::minutes(30)};
    };

    DcpEncrypter();
    ~DcpEncrypter();
    DcpEncrypter(const DcpEncrypter&) = delete;
    DcpEncrypter& operator=(const DcpEncrypter&) = delete;

    void SetStatusFunction(StatusFunction statusFunction);
    void SetTiming(const Timing& timing);
    // The name of the private folder in which the output waits inside the destination until it is complete;
    // a caller that names it can recognise and remove what a killed process left. Empty: a fresh name.
    void SetStagingFolderName(const std::string& name);
    // The identity ("<device>:<inode>") of a destination folder that the caller made and holds: the stage
    // writes only into that very folder and fails, writing nothing, when the destination path names another.
    // Empty: whatever folder the path names.
    void SetDestinationFolderId(const std::string& identity);
    // newAssetIds maps the previous id of every re-mapped ASSETMAP entry, and the ASSETMAP's own id, to its
    // new id; it may hold more entries and is only read. A call of the client that ends with its caller's stop
    // (CallStoppedException) stops the stage as the status function's stop does.
    void Encrypt(const std::string& dcpPath, const std::string& outPath, DralikClient& client,
                 std::map<CppUtils::Uuid, CppUtils::Uuid>& newAssetIds);

    class Impl;

private:
    std::unique_ptr<Impl> _impl;
};

} // namespace Orvane::LibLocker
