#pragma once

#include <LibLocker/OrvaneStoreClient.h>

#include <CppUtils/Uuid.h>

#include <log4cplus/logger.h>

#include <map>
#include <string>

namespace Orvane::LibDcp {
class Dcp;
}

// Reads a loaded package's files for the store client. An Interop subtitle travels as one tar holding the
// subtitle XML with its fonts and images, built by the "go-tar" program in a private temporary folder.
class DcpReaderImpl : public Orvane::LibLocker::OrvaneStoreClient::DcpReader {
public:
    DcpReaderImpl(Orvane::LibDcp::Dcp& dcp, const std::string& dcpPath);
    ~DcpReaderImpl();
    DcpReaderImpl(const DcpReaderImpl&) = delete;
    DcpReaderImpl& operator=(const DcpReaderImpl&) = delete;

    std::vector<std::string> GetAssetIds() override;
    // Track files and CPLs: the file's size, which must equal the PKL's Size.
    std::uint64_t GetAssetSize(const std::string& assetId) override;
    int GetAssetType(const std::string& assetId) override;
    std::vector<std::uint8_t> ReadAssetBytes(const std::string& assetId, std::uint64_t offset,
                                             std::uint64_t size) override;
    std::string GetAssetHash(const std::string& assetId) override;
    std::string GetAssetFilePath(const std::string& assetId) override;
    void Close() override;

    // The tar program: "go-tar" beside the executable, else the one of the build tree.
    static std::string GetTarProgramPath();

private:
    struct _Found; // which document lists an asset

    _Found _Find(const std::string& assetId);
    std::string _GetAssetPath(const std::string& assetId);
    std::string _GetSubtitleTarPath(const std::string& assetId);
    void _CreateTarDirectory();
    void _CreateSubtitleTar(const std::string& tarPath, const std::string& assetId);
    void _WriteTarFileList(const std::string& listPath, const std::map<Orvane::CppUtils::Uuid, std::string>& files);
    std::vector<std::string> _GetTarArguments(const std::string& tarPath, const std::string& listPath) const;

    log4cplus::Logger _logger;
    Orvane::LibDcp::Dcp& _dcp;
    std::string _dcpPath;
    void _CloseAsset();

    std::string _openAssetId;
    int _assetFile = -1;
    std::string _tarDirectory;
};
