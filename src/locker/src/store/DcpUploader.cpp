/*
 * Loads and signature-checks a package from its folder, then checks that every asset path resolves
 * inside the folder. After that it hands a DcpReaderImpl to OrvaneStoreClient, which runs the
 * upload. The other methods forward to that store client, which holds the upload ID and state.
 * Upload rethrows failures as OrvaneExceptions tagged with the folder.
 */
#include <LibLocker/DcpUploader.h>

#include <LibLocker/DralikClient.h>
#include <LibLocker/Utils.h>

#include "store/DcpReaderImpl.h"

#include <LibDcp/Dcp.h>

#include <CppUtils/OrvaneException.h>

#include <boost/algorithm/string/join.hpp>

#include <log4cplus/logger.h>

namespace Orvane::LibLocker {

using CppUtils::OrvaneException;

class DcpUploader::Impl {
public:
    Impl(const DralikClient& dralikClient, int maxParallelChunks)
        : logger(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("DcpUploader"))),
          storeClient(std::make_unique<OrvaneStoreClient>(dralikClient, maxParallelChunks))
    {
    }

    StatusFunction statusFunction;
    log4cplus::Logger logger;
    std::unique_ptr<OrvaneStoreClient> storeClient;
};

DcpUploader::DcpUploader(const DralikClient& dralikClient, int maxParallelChunks)
    : _impl(std::make_unique<Impl>(dralikClient, maxParallelChunks))
{
}

DcpUploader::~DcpUploader() = default;

bool DcpUploader::IsUdpUploadBlocked() { return _impl->storeClient->IsUdpUploadBlocked(); }

bool DcpUploader::IsUdtServerUnreachable() { return _impl->storeClient->IsUdtServerUnreachable(); }

void DcpUploader::SetStatusFunction(StatusFunction statusFunction)
{
    // Copied here first, because the argument is then moved into the store client.
    _impl->statusFunction = statusFunction;
    _impl->storeClient->SetStatusFunction(std::move(statusFunction));
}

void DcpUploader::SetTiming(const OrvaneStoreClient::Timing& timing) { _impl->storeClient->SetTiming(timing); }

std::string DcpUploader::GetUploadId() const { return _impl->storeClient->GetUploadId(); }

bool DcpUploader::IsUploadAnnounced() const { return _impl->storeClient->IsUploadAnnounced(); }

void DcpUploader::SetUploadId(const std::string& uploadId, bool announced)
{
    _impl->storeClient->SetUploadId(uploadId, announced);
}

void DcpUploader::CancelUpload() { _impl->storeClient->CancelUpload(); }

void DcpUploader::Upload(const std::string& dcpPath, bool useUdt)
{
    LibDcp::Dcp dcp;
    try {
        LibDcp::Dcp::LoadOptions options;
        // Signatures are verified while loading.
        options.skipSignatureVerification = false;
        dcp.Load(dcpPath, options);
    } catch (const OrvaneException& error) {
        // A load failure is converted by PackageLoadFailure together with the folder path.
        throw Utils::PackageLoadFailure(error, dcpPath);
    }
    try {
        // Every member path must stay inside the folder before the store hears of the package.
        for (const auto& asset : dcp.assetMap.assets)
            Utils::GetAssetPath(dcp, dcpPath, asset.id);
        // The reader lives only for this upload, so its subtitle tars and open file go away on
        // every exit from this block.
        DcpReaderImpl reader(dcp, dcpPath);
        _impl->storeClient->UploadDcp(reader, useUdt);
    } catch (const OrvaneStoreClient::UploadIncompleteException& error) {
        // The store client's list of incomplete asset IDs becomes one message, tagged with the
        // folder.
        throw OrvaneException("following assets are not fully uploaded: " + boost::algorithm::join(error.assetIds, ", "))
            .WithInfo("SourceFolderName", dcpPath);
    } catch (const OrvaneException& error) {
        // Only the message carries over to the new exception, which gains the folder as
        // SourceFolderName.
        OrvaneException plain(error.what());
        plain.SetInfo("SourceFolderName", dcpPath);
        throw plain;
    }
}

} // namespace Orvane::LibLocker
