#pragma once

#include <LibLocker/OrvaneStoreClient.h>
#include <LibLocker/StatusFunction.h>

#include <memory>
#include <string>

namespace Orvane::LibLocker {

class DralikClient;

// The job engine's entry point for putting a DCP folder into the cloud store.
class DcpUploader {
public:
    // Renews the access token once (through the store client). The DralikClient must outlive the uploader.
    DcpUploader(const DralikClient& dralikClient, int maxParallelChunks);
    ~DcpUploader();
    DcpUploader(const DcpUploader&) = delete;
    DcpUploader& operator=(const DcpUploader&) = delete;

    bool IsUdpUploadBlocked();
    // See OrvaneStoreClient::IsUdtServerUnreachable.
    bool IsUdtServerUnreachable();
    void SetStatusFunction(StatusFunction statusFunction);
    void SetTiming(const OrvaneStoreClient::Timing& timing);
    std::string GetUploadId() const;
    // See OrvaneStoreClient: an upload created but not yet announced to the web service.
    bool IsUploadAnnounced() const;
    void SetUploadId(const std::string& uploadId, bool announced = true);
    void CancelUpload();
    // Loads the folder (signatures verified) and uploads it. OrvaneExceptions leave as a plain
    // OrvaneException with only the detail "SourceFolderName"; an incomplete upload gives
    // "following assets are not fully uploaded: <ids>"; UploadStoppedException and others pass unchanged.
    void Upload(const std::string& dcpPath, bool useUdt);

private:
    class Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace Orvane::LibLocker
