#pragma once

#include <LibDcp/DcpStandard.h>
#include <LibDcp/UserText.h>
#include <LibDcp/ValidationError.h>

#include <CppUtils/DateTime.h>
#include <CppUtils/Uuid.h>

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Orvane::LibDcp {

// The ASSETMAP of a package: every file by identifier with its path relative to the package folder.
class AssetMap {
public:
    struct Chunk {
        std::string path; // as written; may be a "file:///" URI
        std::optional<std::uint32_t> volumeIndex;
        std::optional<std::uint64_t> offset;
        std::optional<std::uint64_t> length;
    };

    struct Asset {
        CppUtils::Uuid id;
        std::optional<UserText> annotationText;
        std::optional<bool> packingList;
        std::vector<Chunk> chunks;

        // First chunk whose path equals the text exactly; NotFoundException otherwise.
        Chunk& GetChunk(const std::string& path);
        void RemoveChunk(const std::string& path);
    };

    CppUtils::Uuid id;
    std::optional<UserText> annotationText;
    UserText creator;
    std::int32_t volumeCount = 1;
    CppUtils::DateTime issueDate;
    UserText issuer;
    std::vector<Asset> assets;
    DcpStandard standard = DcpStandard::Smpte;

    AssetMap() = default;

    void Load(const std::string& path);
    void Load(std::istream& stream);
    void Save(const std::string& path) const;
    void Save(std::ostream& stream) const;

    // First entry with the identifier; NotFoundException "The given asset Id not found in the asset list".
    Asset& GetAsset(const CppUtils::Uuid& id);
    void RemoveAsset(const CppUtils::Uuid& id);

    // Not provided: always throws NotImplementedException.
    void Validate(std::vector<ValidationError>& errors) const;

private:
    void _Parse(const std::vector<std::uint8_t>& bytes);
};

} // namespace Orvane::LibDcp
