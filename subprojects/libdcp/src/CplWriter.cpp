// Cpl::Save: the SMPTE or Interop composition playlist document. Writers never sign.
#include <LibDcp/Cpl.h>

#include <xercesc/dom/DOMElement.hpp>

#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>
#include <CppUtils/Uuid.h>

#include <LibDcp/PendingFile.h>
#include <LibDcp/Utils.h>
#include <LibDcp/XmlDocumentWriter.h>
#include <LibDcp/XmlNamespaces.h>

#include "UserTextXml.h"

namespace Orvane::LibDcp {

using CppUtils::InvalidOperationException;
using CppUtils::InvalidParameterException;
using CppUtils::NotSupportedException;
using CppUtils::StringUtils;
using xercesc::DOMElement;

namespace {

// Maps the writer's flag to the standard that the user-text helpers and the carried elements are
// keyed on.
DcpStandard _Standard(bool smpte)
{
    return smpte ? DcpStandard::Smpte : DcpStandard::Interop;
}

std::string _FormatRational(const CppUtils::Math::Rational& value)
{
    // The reader refuses a zero denominator, so writing one would produce a CPL nobody can load again.
    if (value.denominator == 0) {
        throw InvalidParameterException(StringUtils::FormatString("Invalid rational number value %d %d in Cpl",
                                                                  value.numerator, value.denominator));
    }
    // Written as numerator and denominator separated by a space, e.g. 24000/1001 becomes "24000
    // 1001".
    return StringUtils::FormatString("%d %d", value.numerator, value.denominator);
}

std::string _FormatCount(std::uint64_t value)
{
    // Cast to unsigned long long so the argument matches %llu whatever type std::uint64_t is on
    // the platform.
    return StringUtils::FormatString("%llu", static_cast<unsigned long long>(value));
}

// The Interop schema knows five aspect ratios, written with two decimals.
std::string _InteropAspectRatioText(double ratio)
{
    // Each ratio is accepted within 0.01 either side of its listed value, bounds included: 1.7778
    // falls in 1.76 to 1.78 and gives "1.77", while 2.0 matches no window and throws.
    static const struct {
        double value;
        const char* text;
    } WINDOWS[] = {{1.33, "1.33"}, {1.77, "1.77"}, {1.85, "1.85"}, {1.90, "1.90"}, {2.39, "2.39"}};
    for (const auto& window : WINDOWS) {
        const double low = window.value - 0.01;
        const double high = window.value + 0.01;
        if (ratio >= low && ratio <= high) {
            return window.text;
        }
    }
    throw NotSupportedException(StringUtils::FormatString("Screen aspect ratio %2.2f not supported", ratio));
}

// Writes the elements every asset kind shares: Id, the optional AnnotationText, EditRate and
// IntrinsicDuration, then EntryPoint and Duration only when set.
void _AppendGenericAsset(DOMElement* element, bool smpte, const Reel::GenericAsset& asset)
{
    Utils::AppendTextElement(element, "Id", asset.id.ToUrn());
    if (asset.annotationText) {
        UserTextXml::Append(element, "AnnotationText", _Standard(smpte), *asset.annotationText);
    }
    Utils::AppendTextElement(element, "EditRate", _FormatRational(asset.editRate));
    Utils::AppendTextElement(element, "IntrinsicDuration", _FormatCount(asset.intrinsicDuration));
    if (asset.entryPoint) {
        Utils::AppendTextElement(element, "EntryPoint", _FormatCount(*asset.entryPoint));
    }
    if (asset.duration) {
        Utils::AppendTextElement(element, "Duration", _FormatCount(*asset.duration));
    }
}

// Track files add KeyId and Hash after the shared elements; either is left out when unset.
void _AppendTrackFileAsset(DOMElement* element, bool smpte, const Reel::TrackFileAsset& asset)
{
    _AppendGenericAsset(element, smpte, asset);
    if (asset.keyId) {
        Utils::AppendTextElement(element, "KeyId", asset.keyId->ToUrn());
    }
    if (asset.hash) {
        Utils::AppendTextElement(element, "Hash", *asset.hash);
    }
}

void _AppendMarkerAsset(DOMElement* element, bool smpte, const Reel::MarkerAsset& asset)
{
    _AppendGenericAsset(element, smpte, asset);
    // MarkerList is always written, and stays empty when the asset has no markers.
    DOMElement* markerList = Utils::AppendElement(element, "MarkerList");
    if (!asset.markers) {
        return;
    }
    for (const auto& marker : *asset.markers) {
        DOMElement* markerElement = Utils::AppendElement(markerList, "Marker");
        Utils::AppendUriTextElement(markerElement, "Label", marker.label);
        if (marker.annotationText) {
            UserTextXml::Append(markerElement, "AnnotationText", _Standard(smpte), *marker.annotationText);
        }
        Utils::AppendTextElement(markerElement, "Offset", _FormatCount(marker.offset));
    }
}

// Picture assets write FrameRate after the track-file elements, then ScreenAspectRatio in the
// form's own shape.
void _AppendPictureTrackAsset(DOMElement* element, bool smpte, const Reel::PictureTrackAsset& asset)
{
    _AppendTrackFileAsset(element, smpte, asset);
    Utils::AppendTextElement(element, "FrameRate", _FormatRational(asset.frameRate));
    if (smpte) {
        // SMPTE takes the rational field only; the double screenAspectRatio is not read on this
        // path.
        if (!asset.screenAspectRatioRational) {
            throw InvalidParameterException("Screen aspect ratio rational value not set");
        }
        Utils::AppendTextElement(element, "ScreenAspectRatio", _FormatRational(*asset.screenAspectRatioRational));
    } else {
        // Interop writes the double as one of five fixed texts and may carry a scope attribute;
        // screenAspectRatioRational is not read here.
        DOMElement* aspect =
            Utils::AppendTextElement(element, "ScreenAspectRatio", _InteropAspectRatioText(asset.screenAspectRatio));
        if (asset.screenAspectRatioScope) {
            Utils::SetAttribute(aspect, "scope", *asset.screenAspectRatioScope);
        }
    }
}

void _AppendMainSoundTrackAsset(DOMElement* element, bool smpte, const Reel::SoundTrackAsset& asset)
{
    _AppendTrackFileAsset(element, smpte, asset);
    if (asset.language) {
        Utils::AppendTextElement(element, "Language", *asset.language);
    }
}

// The prefix names the namespace of the Language element: "tt" gives "tt:Language", and an empty
// prefix gives plain "Language".
void _AppendTimedTextAsset(DOMElement* element, bool smpte, const Reel::TimedTextTrackAsset& asset,
                           const std::string& prefix)
{
    _AppendTrackFileAsset(element, smpte, asset);
    if (asset.language) {
        const std::string name = prefix.empty() ? "Language" : prefix + ":Language";
        Utils::AppendTextElement(element, name.c_str(), *asset.language);
    }
}

void _AppendProjectorDataAsset(DOMElement* element, bool smpte, const Reel::ProjectorData& asset)
{
    _AppendGenericAsset(element, smpte, asset);
    if (asset.dataInfo) {
        Utils::AppendTextElement(element, "DataInfo", *asset.dataInfo);
    }
}

// The data type is required; the check comes before any child element is written.
void _AppendAuxDataTrackAsset(DOMElement* element, bool smpte, const Reel::AuxDataTrackAsset& asset)
{
    if (!asset.dataType) {
        throw InvalidOperationException("Data type information not available");
    }
    _AppendTrackFileAsset(element, smpte, asset);
    // DataType goes last, after the track-file elements, under the axd prefix declared on the
    // AuxData element.
    Utils::AppendTextElement(element, "axd:DataType", *asset.dataType);
}

// Appends a reel's asset elements and puts each carried element back after as many of them as stood before
// it when it was read.
class _AssetListWriter {
public:
    // Keeps only the carried elements recorded for this CPL's form, so a reel read in one form and
    // written in the other leaves those out.
    _AssetListWriter(XmlDocumentWriter& writer, DOMElement* assetList, const Reel& reel, bool smpte)
        : _writer(writer), _assetList(assetList)
    {
        for (const auto& element : reel.carriedElements) {
            if (element.standard == _Standard(smpte)) {
                _carried.push_back(&element);
            }
        }
    }

    // Due carried elements go in first, then the asset; _written counts assets only, never carried
    // ones. E.g. with carried elements recorded at 0 and 2 assets before, the first Append writes
    // the first one ahead of the first asset, and the third Append writes the second one ahead of
    // the third asset.
    DOMElement* Append(const char* name)
    {
        _AppendCarriedDue();
        ++_written;
        return Utils::AppendElement(_assetList, name);
    }

    // Extension assets declare their prefix on their own element through an xmlns attribute.
    DOMElement* AppendExtension(const char* name, const char* prefix, const char* ns)
    {
        DOMElement* element = Append(name);
        Utils::SetAttribute(element, (std::string("xmlns:") + prefix).c_str(), ns);
        return element;
    }

    // The carried elements that follow the last asset.
    void Finish()
    {
        // Anything still pending is appended after the last asset, including elements recorded
        // after more assets than this reel now writes.
        while (_next < _carried.size()) {
            _writer.AppendVerbatim(_assetList, _carried[_next++]->xml);
        }
    }

private:
    void _AppendCarriedDue()
    {
        // Walks in list order and stops at the first element not yet due, so an element never
        // overtakes one listed before it.
        while (_next < _carried.size() && _carried[_next]->assetsBefore <= _written) {
            _writer.AppendVerbatim(_assetList, _carried[_next++]->xml);
        }
    }

    XmlDocumentWriter& _writer;
    DOMElement* _assetList;
    // Those of the CPL's form, in the reel's order.
    std::vector<const Reel::CarriedElement*> _carried;
    // Index of the first carried element not yet written.
    std::size_t _next = 0;
    std::size_t _written = 0;
};

// Dropping an asset would hand out a playlist that no longer plays what the caller holds.
void _RefuseUnrepresentable(const Reel& reel, bool smpte)
{
    // Builds the exception naming the element, the reel's URN and the form; callers throw it.
    const auto refuse = [&reel](const char* element, const char* form) {
        return NotSupportedException(StringUtils::FormatString("%s of reel %s cannot be written in an %s CPL", element,
                                                               reel.id.ToUrn().c_str(), form));
    };
    // SMPTE has no ProjectorData element; an empty list is let through and writes nothing.
    if (smpte) {
        if (reel.projectorData && !reel.projectorData->empty()) {
            throw refuse("ProjectorData", "SMPTE");
        }
        return;
    }
    // Interop has no main caption. Closed captions flagged isCaption are written as
    // MainClosedCaption further on, and the others are refused.
    if (reel.mainSubtitle && reel.mainSubtitle->isCaption) {
        throw refuse("MainCaption", "Interop");
    }
    if (reel.closedCaptions) {
        for (const auto& asset : *reel.closedCaptions) {
            if (!asset.isCaption) {
                throw refuse("ClosedSubtitle", "Interop");
            }
        }
    }
    // An empty AuxData list passes in either form and writes nothing.
    if (reel.auxData && !reel.auxData->empty()) {
        throw refuse("AuxData", "Interop");
    }
}

void _AppendReel(XmlDocumentWriter& writer, DOMElement* reelList, bool smpte, const Reel& reel)
{
    // Checked before the Reel element is appended, so a refused reel adds nothing to the list.
    _RefuseUnrepresentable(reel, smpte);

    DOMElement* reelElement = Utils::AppendElement(reelList, "Reel");
    Utils::AppendTextElement(reelElement, "Id", reel.id.ToUrn());
    if (reel.annotationText) {
        UserTextXml::Append(reelElement, "AnnotationText", _Standard(smpte), *reel.annotationText);
    }
    // AssetList goes after Id and AnnotationText; carried elements are placed by counting the
    // assets appended through this writer.
    _AssetListWriter assets(writer, Utils::AppendElement(reelElement, "AssetList"), reel, smpte);

    // Fixed asset order: markers, 2D picture, sound, subtitle and Interop projector data, then the
    // namespaced extensions (stereoscopic picture, SMPTE main caption, closed captions and SMPTE
    // aux data).
    if (reel.mainMarkers) {
        _AppendMarkerAsset(assets.Append("MainMarkers"), smpte, *reel.mainMarkers);
    }
    // A stereoscopic picture is not written here but as the msp-cpl extension further down, under
    // the form's own namespace.
    if (reel.mainPicture && !reel.mainPicture->isStereoscopic) {
        _AppendPictureTrackAsset(assets.Append("MainPicture"), smpte, *reel.mainPicture);
    }
    if (reel.mainSound) {
        _AppendMainSoundTrackAsset(assets.Append("MainSound"), smpte, *reel.mainSound);
    }
    // A caption in mainSubtitle goes out as tt:MainCaption under SMPTE only; Interop refused it
    // above.
    if (reel.mainSubtitle && !reel.mainSubtitle->isCaption) {
        _AppendTimedTextAsset(assets.Append("MainSubtitle"), smpte, *reel.mainSubtitle, "");
    }
    if (!smpte && reel.projectorData) {
        for (const auto& asset : *reel.projectorData) {
            _AppendProjectorDataAsset(assets.Append("ProjectorData"), smpte, asset);
        }
    }
    if (reel.mainPicture && reel.mainPicture->isStereoscopic) {
        const char* ns = smpte ? XmlNamespaces::SMPTE_STEREO_PICTURE : XmlNamespaces::INTEROP_STEREO_PICTURE;
        _AppendPictureTrackAsset(assets.AppendExtension("msp-cpl:MainStereoscopicPicture", "msp-cpl", ns), smpte,
                                 *reel.mainPicture);
    }
    if (smpte && reel.mainSubtitle && reel.mainSubtitle->isCaption) {
        _AppendTimedTextAsset(assets.AppendExtension("tt:MainCaption", "tt", XmlNamespaces::SMPTE_TIMED_TEXT), smpte,
                              *reel.mainSubtitle, "tt");
    }
    if (reel.closedCaptions) {
        for (const auto& asset : *reel.closedCaptions) {
            // Interop writes every closed caption as MainClosedCaption. SMPTE picks ClosedCaption
            // or ClosedSubtitle from isCaption, and the latter gets an unprefixed Language.
            if (!smpte) {
                _AppendTimedTextAsset(
                    assets.AppendExtension("tt:MainClosedCaption", "tt", XmlNamespaces::INTEROP_CLOSED_CAPTION), smpte,
                    asset, "");
            } else if (asset.isCaption) {
                _AppendTimedTextAsset(assets.AppendExtension("tt:ClosedCaption", "tt", XmlNamespaces::SMPTE_TIMED_TEXT),
                                      smpte, asset, "tt");
            } else {
                _AppendTimedTextAsset(assets.AppendExtension("tt:ClosedSubtitle", "tt", XmlNamespaces::SMPTE_TIMED_TEXT),
                                      smpte, asset, "");
            }
        }
    }
    if (smpte && reel.auxData) {
        for (const auto& asset : *reel.auxData) {
            _AppendAuxDataTrackAsset(assets.AppendExtension("axd:AuxData", "axd", XmlNamespaces::DOLBY_AUX_DATA), smpte,
                                     asset);
        }
    }
    // Must come last so that carried elements counted after the final asset still reach the
    // document.
    assets.Finish();
}

// Root children are appended in a fixed order; ContentTitleText, RatingList and ReelList are
// always written, and RatingList is empty when there are no ratings.
void _AppendCompositionPlaylist(XmlDocumentWriter& writer, DOMElement* root, const Cpl& cpl, bool smpte)
{
    Utils::AppendTextElement(root, "Id", cpl.id.ToUrn());
    if (cpl.annotationText) {
        UserTextXml::Append(root, "AnnotationText", _Standard(smpte), *cpl.annotationText);
    }
    if (cpl.iconId) {
        Utils::AppendTextElement(root, "IconId", cpl.iconId->ToUrn());
    }
    Utils::AppendTextElement(root, "IssueDate", cpl.issueDate.GetIso8601String(false));
    if (cpl.issuer) {
        UserTextXml::Append(root, "Issuer", _Standard(smpte), *cpl.issuer);
    }
    if (cpl.creator) {
        UserTextXml::Append(root, "Creator", _Standard(smpte), *cpl.creator);
    }
    UserTextXml::Append(root, "ContentTitleText", _Standard(smpte), cpl.contentTitleText);
    Utils::AppendUriTextElement(root, "ContentKind", cpl.contentKind);
    if (cpl.contentVersion) {
        DOMElement* version = Utils::AppendElement(root, "ContentVersion");
        if (cpl.contentVersion->id) {
            Utils::AppendTextElement(version, "Id", *cpl.contentVersion->id);
        }
        // LabelText is written whenever ContentVersion is, even if its Id is unset.
        UserTextXml::Append(version, "LabelText", _Standard(smpte), cpl.contentVersion->labelText);
    }
    DOMElement* ratingList = Utils::AppendElement(root, "RatingList");
    for (const auto& rating : cpl.ratings) {
        DOMElement* ratingElement = Utils::AppendElement(ratingList, "Rating");
        Utils::AppendTextElement(ratingElement, "Agency", rating.agency);
        Utils::AppendTextElement(ratingElement, "Label", rating.label);
    }
    DOMElement* reelList = Utils::AppendElement(root, "ReelList");
    // One refused reel stops the whole save; reels are written in list order.
    for (const auto& reel : cpl.reels) {
        _AppendReel(writer, reelList, smpte, reel);
    }
}

} // namespace

void Cpl::Save(std::ostream& stream, const SaveOptions& /*options*/) const
{
    // Every value other than SMPTE is written in the Interop form.
    const bool smpte = standard == DcpStandard::Smpte;
    // The document is built in memory and reaches the stream only through Write once every element
    // is in place, so a throw while building writes nothing.
    XmlDocumentWriter writer("CompositionPlaylist", smpte ? XmlNamespaces::SMPTE_CPL : XmlNamespaces::INTEROP_CPL);
    _AppendCompositionPlaylist(writer, writer.Root(), *this, smpte);
    writer.Write(stream);
}

void Cpl::Save(const std::string& path, const SaveOptions& options) const
{
    // Written beside the target and renamed over it, so a failure never leaves a truncated CPL behind.
    PendingFile::Save(path, "Failed to save CPL XML : %s", [this, &options](std::ostream& stream) { Save(stream, options); });
}

} // namespace Orvane::LibDcp
