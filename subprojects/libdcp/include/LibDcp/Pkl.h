#pragma once

#include <LibDcp/DcpStandard.h>
#include <LibDcp/UserText.h>
#include <LibDcp/ValidationError.h>

#include <CppUtils/DateTime.h>
#include <CppUtils/Uuid.h>

#include <openssl/x509.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Orvane::LibDcp {

// The packing list: every file delivered with the package, with identifier, hash, size and type.
class Pkl {
public:
    struct Asset {
        CppUtils::Uuid id;
        std::optional<UserText> annotationText;
        std::string hash; // Base64 SHA-1 text as written
        std::uint64_t size = 0;
        std::string type;
        std::optional<UserText> originalFileName;

        // The Type texts, compared exactly by every user.
        struct MimeType {
            static const char* const INTEROP_CPL_FILE;
            static const char* const INTEROP_PICTURE_TRACK_FILE;
            static const char* const INTEROP_SOUND_TRACK_FILE;
            static const char* const INTEROP_SUBTITLE_TRACK_FILE;
            static const char* const PROJECTOR_DATA_TRACK_FILE;
            static const char* const INTEROP_SUBTITLE_FONT_FILE;
            static const char* const INTEROP_SUBTITLE_IMAGE_FILE;
            static const char* const SMPTE_CPL_FILE;
            static const char* const SMPTE_TRACK_FILE;
        };
    };

    struct LoadOptions {
        bool skipSignatureVerification = false;
    };
    struct SaveOptions {
    };

    CppUtils::Uuid id;
    std::optional<UserText> annotationText;
    std::optional<CppUtils::Uuid> iconId;
    CppUtils::DateTime issueDate;
    UserText issuer;
    UserText creator;
    std::optional<CppUtils::Uuid> groupId; // SMPTE only
    DcpStandard standard = DcpStandard::Smpte;
    std::vector<Asset> assets;
    std::vector<std::shared_ptr<X509>> signerCertificates; // from the signature's KeyInfo; never written

    void Load(const std::string& path, const LoadOptions& options);
    void Load(std::istream& stream, const LoadOptions& options);
    void Save(const std::string& path, const SaveOptions& options) const;
    void Save(std::ostream& stream, const SaveOptions& options) const;
    // The same with default options (signature verified).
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
    void _Parse(const std::vector<std::uint8_t>& bytes, const LoadOptions& options);
};

} // namespace Orvane::LibDcp
