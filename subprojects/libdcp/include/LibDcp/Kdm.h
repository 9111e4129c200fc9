#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <CppUtils/DateTime.h>
#include <CppUtils/Uuid.h>

#include <LibDcp/DcpStandard.h>
#include <LibDcp/UserText.h>
#include <LibDcp/ValidationError.h>

namespace Orvane::LibDcp {

// A key delivery message: the AES-128 content keys of one composition playlist, each encrypted for one
// recipient certificate, with the keys' validity window, the devices that may use them and the
// forensic-marking instructions. Read in SMPTE (extra-theatre message) and Interop form, written unsigned.
class Kdm {
public:
    // One content key.
    struct Key {
        enum class Type : std::int32_t {
            MDIK = 0, // picture essence
            MDAK = 1, // sound essence
            MDSK = 2, // subtitle essence
            MDEK = 3, // Dolby CP850 extension (immersive audio)
            FMIK = 4, // picture forensic marking
            FMAK = 5, // sound forensic marking
        };

        static constexpr std::size_t KEY_SIZE = 16;

        Key() = default;
        Key(const Key& other) = default;
        Key& operator=(const Key& other) = default;
        // Content keys do not linger in freed memory.
        ~Key();

        CppUtils::Uuid id;
        Type type = Type::MDIK;
        // The AES-128 content key; all zero when the key was only named in the KeyIdList.
        std::array<std::uint8_t, KEY_SIZE> key{};
    };

    // The recipient as the document names it.
    struct Recipient {
        std::string issuerName;
        // Decimal text: certificate serial numbers are often longer than any fixed-width integer.
        std::string serialNumber;
        std::string subjectName;
    };

    struct AuthorizedDeviceInformation {
        // Base64 of the SHA-1 of empty input: the thumbprint that stands for any device.
        static const char* const ASSUME_TRUST_THUMBPRINT;

        // generate: a new random list identifier and the assume-trust thumbprint; otherwise nil and empty.
        explicit AuthorizedDeviceInformation(bool generate);

        CppUtils::Uuid deviceListIdentifier;
        std::optional<UserText> deviceListDescription;
        std::set<std::string> certificateThumbprints;
    };

    // The forensic-marking instructions that the flag texts carry.
    struct ForensicMarkFlags {
        bool pictureDisable = false;
        // -1: audio marking on; 0: off on all channels; 1 to 15: off above that channel (as written by
        // SetForensicMarkFlags; an above-channel flag read from a document may name up to 99).
        std::int32_t audioDisableAboveChannel = -1;
        bool enhAudioDisable = false;
    };

    struct LoadOptions {
        // false: the document's XML signature is verified before it is read.
        bool skipSignatureVerification = false;
        // Not owned. Null: the key blocks are not decrypted and every key stays zero.
        RSA* recipientPrivateKey = nullptr;
    };

    struct SaveOptions {
        // Not owned; used as Signer, Recipient, key-block encryption key and key-block thumbprint.
        X509* recipientCertificate = nullptr;
    };

    // Forensic-mark flag texts.
    static const char* const PICTURE_DISABLE_FLAG;
    static const char* const AUDIO_DISABLE_FLAG;
    static const char* const ENHANCED_AUDIO_DISABLE_FLAG;
    // Followed by the channel as two digits.
    static const char* const AUDIO_DISABLE_ABOVE_CHANNEL_PREFIX;

    // generate: a new random message identifier and device list (see AuthorizedDeviceInformation).
    explicit Kdm(bool generate);

    void Load(const std::string& path, const LoadOptions& options);
    void Load(std::istream& stream, const LoadOptions& options);
    void Save(const std::string& path, const SaveOptions& options) const;
    void Save(std::ostream& stream, const SaveOptions& options) const;

    // The first key with the id; NotFoundException "The given key id not found in the key list." otherwise.
    Key& GetKey(const CppUtils::Uuid& id);
    const Key& GetKey(const CppUtils::Uuid& id) const;
    void RemoveKey(const CppUtils::Uuid& id);

    // "MDIK" ... "FMAK"; OrvaneException "Unsupported key type" for other values.
    static const char* GetKeyTypeLabel(Key::Type type);

    // The instructions of forensicMarkFlags; the first above-channel flag (in the set's order) gives the channel.
    // Its text after the prefix must be decimal digits (no sign, no space): anything else throws
    // InvalidParameterException, a channel above 99 OutOfRangeException, each naming the flag.
    ForensicMarkFlags GetForensicMarkFlags() const;
    // Rewrites the flags of the four instructions; other flag texts stay.
    void SetForensicMarkFlags(const ForensicMarkFlags& flags);

    // Not provided: NotImplementedException.
    void UpdateTimeZone(int offset);
    void Validate(std::vector<ValidationError>& errors) const;

    CppUtils::Uuid messageId;
    std::optional<UserText> annotationText;
    CppUtils::DateTime issueDate;
    CppUtils::Uuid compositionPlaylistId;
    UserText contentTitleText;
    std::optional<std::string> contentAuthenticator;
    CppUtils::DateTime contentKeysNotValidBefore;
    CppUtils::DateTime contentKeysNotValidAfter;
    // Certificates of the signature's key information as loaded; never written.
    std::vector<std::shared_ptr<X509>> signerCertificates;
    // In KeyIdList order.
    std::vector<Key> keys;
    Recipient recipient;
    AuthorizedDeviceInformation authorizedDeviceInfo;
    std::set<std::string> forensicMarkFlags;
    DcpStandard standard = DcpStandard::Smpte;
};

} // namespace Orvane::LibDcp
