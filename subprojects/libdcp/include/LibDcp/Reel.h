#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <CppUtils/Math/Rational.h>
#include <CppUtils/Uuid.h>

#include <LibDcp/DcpStandard.h>
#include <LibDcp/UserText.h>

namespace Orvane::LibDcp {

// One entry of a composition's ReelList: the track files that play together, with their timing.
class Reel {
public:
    // Auxiliary data the system can handle; anything else is Other.
    enum class AuxDataType : std::uint32_t {
        Atmos = 0,
        Other = 1,
    };

    // DataType of Atmos immersive-audio track files (the data-essence coding label).
    static const char* const ATMOS_DATA_TYPE;

    // Fields every asset of a reel carries. Durations and entry point count edit units.
    struct GenericAsset {
        CppUtils::Uuid id;
        std::optional<UserText> annotationText;
        CppUtils::Math::Rational editRate;
        std::uint64_t intrinsicDuration = 0;
        std::optional<std::uint64_t> entryPoint;
        std::optional<std::uint64_t> duration;
    };

    // An asset stored in its own track file. A keyId means the file is encrypted with that content key.
    struct TrackFileAsset : GenericAsset {
        std::optional<CppUtils::Uuid> keyId;
        // Base64 SHA-1 of the track file, kept exactly as read or set.
        std::optional<std::string> hash;
    };

    struct PictureTrackAsset : TrackFileAsset {
        CppUtils::Math::Rational frameRate;
        double screenAspectRatio = 0;
        std::optional<CppUtils::Math::Rational> screenAspectRatioRational;
        // "scope" attribute of an Interop ScreenAspectRatio.
        std::optional<std::string> screenAspectRatioScope;
        // MainStereoscopicPicture rather than MainPicture.
        bool isStereoscopic = false;
    };

    struct SoundTrackAsset : TrackFileAsset {
        std::optional<std::string> language;
    };

    struct TimedTextTrackAsset : TrackFileAsset {
        std::optional<std::string> language;
        // MainCaption / ClosedCaption / MainClosedCaption rather than MainSubtitle / ClosedSubtitle.
        bool isCaption = false;
    };

    struct AuxDataTrackAsset : TrackFileAsset {
        // Data-essence label in "urn:smpte:ul:" form.
        std::optional<std::string> dataType;

        // Only Atmos can be set; anything else throws NotSupportedException and leaves dataType alone.
        void SetType(AuxDataType type);
        // Atmos when dataType is the Atmos label (any case), Other otherwise; throws without a dataType.
        AuxDataType GetType() const;
    };

    struct MarkerAsset : GenericAsset {
        enum class MarkerLabel : std::uint32_t {
            FFOC = 0,
            LFOC = 1,
            FFTC = 2,
            LFTC = 3,
            FFOI = 4,
            LFOI = 5,
            FFEC = 6,
            LFEC = 7,
            FFOB = 8,
            LFOB = 9,
            FFMC = 10,
            LFMC = 11,
        };

        // Scope of the standard marker labels.
        static const char* const MARKER_LABEL_SCOPE;

        struct Marker {
            UriText label;
            std::optional<UserText> annotationText;
            std::uint64_t offset = 0;
        };

        std::optional<std::vector<Marker>> markers;

        // Markers are found by label text alone; the first match counts.
        bool HasMarker(MarkerLabel label) const;
        // Changes the offset of an existing marker or appends a new one.
        void SetMarker(MarkerLabel label, std::uint64_t offset);
        std::uint64_t GetMarker(MarkerLabel label) const;

        // Text of a standard marker label; throws OutOfRangeException for values beyond the table.
        static const char* GetMarkerLabelText(MarkerLabel label);
    };

    struct ProjectorData : GenericAsset {
        std::optional<std::string> dataInfo;
    };

    // An element of the AssetList that no member above holds (the composition metadata of SMPTE ST 429-16,
    // another namespace's extension), carried to the written CPL unchanged.
    struct CarriedElement {
        // The element as UTF-8 XML text as the source has it, declaring every namespace binding that was in
        // scope at it (a prefix may be used inside an attribute value too).
        std::string xml;
        // How many of the reel's assets above stand before it in the AssetList.
        std::size_t assetsBefore = 0;
        // The form of the CPL it was read from. A CPL written in the other form leaves it out: what one
        // form's AssetList admits of other namespaces, the other's need not.
        DcpStandard standard = DcpStandard::Smpte;
        // It is an XML signature (ds:Signature) or holds one at any depth.
        bool holdsSignature = false;
        // The identifiers it names: every 8-4-4-4-12 run of hexadecimal digits in either case inside a text
        // value (its text and CDATA pieces joined, comments aside) or an attribute value, alone or among other
        // words, in document order without repeats. A package file named here keeps being named by the id it
        // has in the source.
        std::vector<CppUtils::Uuid> namedIds;
    };

    // An asset element of the AssetList that a later element put out of its member (mainMarkers, mainPicture,
    // mainSound, mainSubtitle hold one each): the model keeps the later one. Recorded by the reader so that
    // what the model lost of the source can be told; the writer does not write it. Recorded too: an element
    // of a list member (closedCaptions, auxData, projectorData) whose id a later element of the list names
    // again; the model keeps both, which the written CPL would hold as the same element twice.
    struct ReplacedAsset {
        // The replaced element and the one that replaced it, as written ("MainSubtitle", "tt:MainCaption").
        std::string elementName;
        CppUtils::Uuid id;
        std::string replacedBy;
    };

    // What an asset element holds that the asset's reader does not read: a child element (another namespace's,
    // or a name its kind does not have), an element inside a child it reads, an attribute of the asset or of
    // such a child, or a child it reads that stands there more than once (it reads the first). The schemas
    // admit none in the assets they declare, but an asset they do not declare (ST 429-12's MainClosedCaption)
    // is not checked. The writer does not write it.
    struct UnreadElement {
        enum class Kind {
            Element,
            Attribute,
            Repeated,
        };
        // The asset element as written ("tt:MainClosedCaption"), its Id, and the element or attribute as
        // written.
        std::string assetElementName;
        CppUtils::Uuid assetId;
        std::string elementName;
        Kind kind = Kind::Element;
        // The child of the asset that holds it, as written; empty when the asset holds it itself.
        std::string within;
    };

    CppUtils::Uuid id;
    std::optional<UserText> annotationText;
    std::optional<PictureTrackAsset> mainPicture;
    std::optional<SoundTrackAsset> mainSound;
    std::optional<std::vector<AuxDataTrackAsset>> auxData;
    std::optional<TimedTextTrackAsset> mainSubtitle;
    std::optional<std::vector<TimedTextTrackAsset>> closedCaptions;
    std::optional<MarkerAsset> mainMarkers;
    std::optional<std::vector<ProjectorData>> projectorData;
    // In document order.
    std::vector<CarriedElement> carriedElements;
    // In document order of the replacing elements.
    std::vector<ReplacedAsset> replacedAssets;
    // In document order.
    std::vector<UnreadElement> unreadElements;

    bool HasAuxDataTrackAsset(AuxDataType type) const;
    AuxDataTrackAsset& GetAuxDataTrackAsset(AuxDataType type);
};

} // namespace Orvane::LibDcp
