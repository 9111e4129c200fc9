#pragma once

#include <LibDcp/AssetFileInfo.h>
#include <LibDcp/AssetMap.h>
#include <LibDcp/Cpl.h>
#include <LibDcp/DcpStandard.h>
#include <LibDcp/Pkl.h>
#include <LibDcp/ValidationError.h>
#include <LibDcp/VolIndex.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Orvane::LibDcp {

// One package folder as the set of its documents.
class Dcp {
public:
    enum AssetType : int {
        COMPOSITION_PLAYLIST = 0,
        PACKING_LIST = 1,
        MAIN_PICTURE = 2,
        MAIN_SOUND = 3,
        AUX_DATA = 4,
        MAIN_SUBTITLE = 5,
        MAIN_CAPTION = 6,
        CLOSED_SUBTITLE = 7,
        CLOSED_CAPTION = 8,
        OTHER_AUX_DATA = 9,
    };

    struct LoadOptions {
        bool skipSignatureVerification = false;
        // Sees each CPL's bytes as they were read, before any of them is parsed, with the id of the PKL entry
        // that names the CPL; it may throw to refuse them, which ends the load.
        std::function<void(const CppUtils::Uuid& id, const std::vector<std::uint8_t>& bytes)> checkCpl;
    };
    struct SaveOptions {
    };

    AssetMap assetMap;
    std::vector<Pkl> pkls;
    std::vector<Cpl> cpls;
    VolIndex volIndex;

    // Loads the ASSETMAP, every PKL it marks, every CPL the PKLs list, then the VOLINDEX (if readable).
    // Chunk paths are checked by SafePath: one leading outside the folder is refused.
    void Load(const std::string& dir, const LoadOptions& options);
    void Load(const std::string& dir);
    // Writes every CPL, PKL, the VOLINDEX and the ASSETMAP into the existing folder. Each is first written to a
    // temporary file beside its target; the targets are replaced only once all are written (ASSETMAP last),
    // and the temporary files are removed when anything fails.
    void Save(const std::string& dir, const SaveOptions& options) const;
    void Save(const std::string& dir) const;

    Cpl& GetCpl(const CppUtils::Uuid& id);
    void RemoveCpl(const CppUtils::Uuid& id);
    Pkl& GetPkl(const CppUtils::Uuid& id);
    void RemovePkl(const CppUtils::Uuid& id);

    std::vector<AssetFileInfo> GetAssetFileInfos() const;
    AssetFileInfo GetAssetFileInfo(const CppUtils::Uuid& id) const;
    // Writes each record's identifier, path, hash and size into every document that mentions the asset.
    void UpdateAssetFileInfos(const std::vector<AssetFileInfo>& infos);
    int GetAssetType(const CppUtils::Uuid& id) const;

    void SetSignerCertificates(const std::vector<std::shared_ptr<X509>>& certificates);
    void SetDcpStandard(DcpStandard standard);

    // Not provided: always throws NotImplementedException.
    void Validate(std::vector<ValidationError>& errors) const;

    // The path of a document's ASSETMAP entry, relative to the package folder ("file:///" dropped).
    std::string GetChunkPath(const CppUtils::Uuid& id) const;
};

} // namespace Orvane::LibDcp
