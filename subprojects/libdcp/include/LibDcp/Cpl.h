#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <openssl/x509.h>

#include <CppUtils/DateTime.h>
#include <CppUtils/Uuid.h>

#include <LibDcp/DcpStandard.h>
#include <LibDcp/Reel.h>
#include <LibDcp/UserText.h>
#include <LibDcp/ValidationError.h>

namespace Orvane::LibDcp {

// A composition playlist: which track files play, reel by reel, in SMPTE or Interop form.
class Cpl {
public:
    enum class ContentKindLabel : std::uint32_t {
        Feature = 0,
        Trailer = 1,
        Test = 2,
        Teaser = 3,
        Rating = 4,
        Advertisement = 5,
        Short = 6,
        Transitional = 7,
        Psa = 8,
        Policy = 9,
        Other = 10,
    };

    // Scope of the standard content kinds.
    static const char* const CONTENT_KIND_SCOPE;

    struct ContentVersion {
        // Kept exactly as read: content versions are not always identifiers.
        std::optional<std::string> id;
        UserText labelText;
    };

    struct Rating {
        std::string agency;
        std::string label;
    };

    struct LoadOptions {
        LoadOptions() : skipSignatureVerification(false) {}
        explicit LoadOptions(bool skip) : skipSignatureVerification(skip) {}

        bool skipSignatureVerification;
        // Sees the document's bytes as they were read, before any of them is parsed, and may throw to refuse
        // them; the parse then reads these very bytes.
        std::function<void(const std::vector<std::uint8_t>& bytes)> checkBytes;
    };

    struct SaveOptions {};

    // Ordered by agency; ratings of one agency stay in the order they were added.
    using RatingSet = std::multiset<Rating>;

    CppUtils::Uuid id;
    std::optional<UserText> annotationText;
    std::optional<CppUtils::Uuid> iconId;
    CppUtils::DateTime issueDate;
    std::optional<UserText> issuer;
    std::optional<UserText> creator;
    UserText contentTitleText;
    UriText contentKind;
    std::optional<ContentVersion> contentVersion;
    RatingSet ratings;
    std::vector<Reel> reels;
    DcpStandard standard = DcpStandard::Smpte;
    // Certificates of the signature's key information as loaded; never written.
    std::vector<std::shared_ptr<X509>> signerCertificates;

    Cpl();

    void Load(const std::string& path, const LoadOptions& options = LoadOptions());
    void Load(std::istream& stream, const LoadOptions& options = LoadOptions());
    void Save(const std::string& path, const SaveOptions& options = SaveOptions()) const;
    void Save(std::ostream& stream, const SaveOptions& options = SaveOptions()) const;

    void SetContentKind(ContentKindLabel label);
    ContentKindLabel GetContentKind() const;

    // The first rating of the agency.
    const Rating& GetRating(const std::string& agency) const;
    // Removes every rating of the agency.
    void RemoveRating(const std::string& agency);

    Reel& GetReel(const CppUtils::Uuid& id);
    void RemoveReel(const CppUtils::Uuid& id);

    void Validate(std::vector<ValidationError>& errors) const;

    // Text of a standard content kind; throws OutOfRangeException for values beyond the table.
    static const char* GetContentKindText(ContentKindLabel label);
};

// Orders ratings by agency alone, byte by byte.
bool operator<(const Cpl::Rating& left, const Cpl::Rating& right);

} // namespace Orvane::LibDcp
