#include "ReelReader.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <LibDcp/ExceptionUtils.h>
#include <LibDcp/Exceptions.h>
#include <LibDcp/Utils.h>
#include <LibDcp/XmlNamespaces.h>
#include "CplNumberParsing.h"
#include "UserTextXml.h"
#include "XmlFragment.h"

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

namespace Orvane::LibDcp::ReelReader {

using CppUtils::NotSupportedException;
using CppUtils::OrvaneException;
using CppUtils::StringUtils;
using xercesc::DOMElement;

namespace {

// The label of the CPL loader's parser messages.
const char* const LABEL = "CPL";

enum class _AssetCode {
    MainMarkers,
    MainPicture,
    MainSound,
    MainSubtitle,
    ProjectorData,
    MainStereoscopicPicture,
    MainCaption,
    MainClosedCaption,
    ClosedSubtitle,
    ClosedCaption,
    AuxData,
};

// Which of these the form allows is the validating pass's business. An element is an asset only in the
// namespace its standard gives it: one of another namespace that bears an asset's name is an extension,
// carried as written like the others.
struct _AssetName {
    _AssetCode code;
    // Empty: the CPL's own namespace, SMPTE or Interop as the document is.
    std::vector<const char*> namespaces;
};

const std::map<std::string, _AssetName>& _AssetNames()
{
    static const std::map<std::string, _AssetName> names = {
        {"MainMarkers", {_AssetCode::MainMarkers, {}}},
        {"MainPicture", {_AssetCode::MainPicture, {}}},
        {"MainSound", {_AssetCode::MainSound, {}}},
        {"MainSubtitle", {_AssetCode::MainSubtitle, {}}},
        {"ProjectorData", {_AssetCode::ProjectorData, {}}},
        {"MainStereoscopicPicture",
         {_AssetCode::MainStereoscopicPicture,
          {XmlNamespaces::SMPTE_STEREO_PICTURE, XmlNamespaces::INTEROP_STEREO_PICTURE}}},
        {"MainCaption", {_AssetCode::MainCaption, {XmlNamespaces::SMPTE_TIMED_TEXT}}},
        // The Interop closed-caption extension names it, and SMPTE ST 429-12 as well.
        {"MainClosedCaption",
         {_AssetCode::MainClosedCaption, {XmlNamespaces::INTEROP_CLOSED_CAPTION, XmlNamespaces::SMPTE_TIMED_TEXT}}},
        {"ClosedSubtitle", {_AssetCode::ClosedSubtitle, {XmlNamespaces::SMPTE_TIMED_TEXT}}},
        {"ClosedCaption", {_AssetCode::ClosedCaption, {XmlNamespaces::SMPTE_TIMED_TEXT}}},
        {"AuxData", {_AssetCode::AuxData, {XmlNamespaces::DOLBY_AUX_DATA}}},
    };
    return names;
}

const char* _CplNamespace(DcpStandard standard)
{
    return standard == DcpStandard::Smpte ? XmlNamespaces::SMPTE_CPL : XmlNamespaces::INTEROP_CPL;
}

// The asset the element is, or none when it is an extension the model does not read.
std::optional<_AssetCode> _AssetCodeOf(const DOMElement* element, DcpStandard standard)
{
    const auto& names = _AssetNames();
    const auto found = names.find(Utils::GetLocalName(element));
    if (found == names.end()) {
        return std::nullopt;
    }
    const std::string ns = Utils::GetNamespaceUri(element);
    const auto& allowed = found->second.namespaces;
    const bool inItsNamespace =
        allowed.empty() ? ns == _CplNamespace(standard)
                        : std::any_of(allowed.begin(), allowed.end(), [&ns](const char* uri) { return ns == uri; });
    return inItsNamespace ? std::optional<_AssetCode>(found->second.code) : std::nullopt;
}

// Runs one number reader on the text of the element; a number beyond its field becomes the CPL's document
// error naming the element (the path overload adds the file).
template <typename Read>
auto _InRange(const DOMElement* element, const std::string& text, Read read)
{
    try {
        return read(text);
    } catch (const CppUtils::OutOfRangeException&) {
        ExceptionUtils::ThrowOutOfRange(LABEL, Utils::GetLocalName(element), text);
    }
}

CppUtils::Math::Rational _ReadRational(const DOMElement* element)
{
    return _InRange(element, Utils::GetRequiredElementText(element), &CplNumberParsing::ParseRational);
}

std::uint64_t _ReadCount(const DOMElement* element, const char* name)
{
    const std::string text = Utils::GetRequiredElementText(element);
    try {
        return _InRange(element, text, &CplNumberParsing::ParseUnsigned);
    } catch (const SchemaValidationFailureException&) {
        throw;
    } catch (const OrvaneException& e) {
        throw OrvaneException(StringUtils::FormatString("Incorrect %s found: %s", name, e.what()));
    }
}

void _ReadGenericAsset(const DOMElement* element, DcpStandard standard, Reel::GenericAsset& asset)
{
    Utils::ParseUuidElement(Utils::GetRequiredChildElement(element, "Id"), asset.id);
    if (const DOMElement* annotation = Utils::GetFirstChildElement(element, "AnnotationText")) {
        UserTextXml::Read(annotation, standard, asset.annotationText);
    }
    asset.editRate = _ReadRational(Utils::GetRequiredChildElement(element, "EditRate"));
    asset.intrinsicDuration = _ReadCount(Utils::GetRequiredChildElement(element, "IntrinsicDuration"), "IntrinsicDuration");
    if (const DOMElement* entryPoint = Utils::GetFirstChildElement(element, "EntryPoint")) {
        asset.entryPoint = _ReadCount(entryPoint, "EntryPoint");
    }
    if (const DOMElement* duration = Utils::GetFirstChildElement(element, "Duration")) {
        asset.duration = _ReadCount(duration, "Duration");
    }
}

void _ReadTrackFileAsset(const DOMElement* element, DcpStandard standard, Reel::TrackFileAsset& asset)
{
    _ReadGenericAsset(element, standard, asset);
    if (const DOMElement* hash = Utils::GetFirstChildElement(element, "Hash")) {
        asset.hash = Utils::GetRequiredElementText(hash);
    }
    if (const DOMElement* keyId = Utils::GetFirstChildElement(element, "KeyId")) {
        CppUtils::Uuid value;
        Utils::ParseUuidElement(keyId, value);
        asset.keyId = value;
    }
}

// An empty Language is no language.
std::optional<std::string> _ReadLanguage(const DOMElement* element)
{
    if (const DOMElement* language = Utils::GetFirstChildElement(element, "Language")) {
        return Utils::GetElementText(language);
    }
    return std::nullopt;
}

void _ReadPictureAsset(const DOMElement* element, DcpStandard standard, Reel::PictureTrackAsset& asset)
{
    _ReadTrackFileAsset(element, standard, asset);
    asset.frameRate = _ReadRational(Utils::GetRequiredChildElement(element, "FrameRate"));

    const DOMElement* aspect = Utils::GetRequiredChildElement(element, "ScreenAspectRatio");
    const std::string text = Utils::GetRequiredElementText(aspect);
    if (standard == DcpStandard::Smpte) {
        asset.screenAspectRatioRational = _ReadRational(aspect);
        asset.screenAspectRatio = asset.screenAspectRatioRational->Quotient();
    } else if (standard == DcpStandard::Interop) {
        const auto interop = _InRange(aspect, text, &CplNumberParsing::ParseInteropAspectRatio);
        asset.screenAspectRatio = interop.ratio;
        if (interop.hasRational) {
            asset.screenAspectRatioRational = interop.rational;
        }
        if (auto scope = Utils::GetAttributeValue(aspect, "scope")) {
            asset.screenAspectRatioScope = *scope;
        }
    }
}

void _ReadTimedTextAsset(const DOMElement* element, DcpStandard standard, Reel::TimedTextTrackAsset& asset)
{
    _ReadTrackFileAsset(element, standard, asset);
    asset.language = _ReadLanguage(element);
}

void _ReadAuxDataAsset(const DOMElement* element, DcpStandard standard, Reel::AuxDataTrackAsset& asset)
{
    _ReadTrackFileAsset(element, standard, asset);
    const DOMElement* dataType = Utils::GetFirstChildElement(element, "DataType");
    if (dataType == nullptr) {
        return;
    }
    Reel::AuxDataTrackAsset candidate;
    candidate.dataType = Utils::GetRequiredElementText(dataType);
    if (standard != DcpStandard::Smpte || candidate.GetType() != Reel::AuxDataType::Atmos) {
        throw NotSupportedException("The given AuxDataType is not supported");
    }
    asset.SetType(Reel::AuxDataType::Atmos);
}

void _ReadProjectorData(const DOMElement* element, DcpStandard standard, Reel::ProjectorData& asset)
{
    _ReadGenericAsset(element, standard, asset);
    if (const DOMElement* dataInfo = Utils::GetFirstChildElement(element, "DataInfo")) {
        asset.dataInfo = Utils::GetElementText(dataInfo);
    }
}

void _ReadMarkerAsset(const DOMElement* element, DcpStandard standard, Reel::MarkerAsset& asset)
{
    _ReadGenericAsset(element, standard, asset);
    const DOMElement* markerList = Utils::GetRequiredChildElement(element, "MarkerList");
    const auto markerElements = Utils::GetChildElements(markerList, "Marker");
    if (markerElements.empty()) {
        return;
    }
    asset.markers.emplace();
    for (const DOMElement* markerElement : markerElements) {
        Reel::MarkerAsset::Marker marker;
        Utils::ParseUriTextElement(Utils::GetRequiredChildElement(markerElement, "Label"), marker.label);
        if (const DOMElement* annotation = Utils::GetFirstChildElement(markerElement, "AnnotationText")) {
            UserTextXml::Read(annotation, standard, marker.annotationText);
        }
        const DOMElement* offsetElement = Utils::GetRequiredChildElement(markerElement, "Offset");
        const std::string offset = Utils::GetRequiredElementText(offsetElement);
        try {
            marker.offset = _InRange(offsetElement, offset, &CplNumberParsing::ParseUnsigned);
        } catch (const SchemaValidationFailureException&) {
            throw;
        } catch (const OrvaneException& e) {
            throw OrvaneException(StringUtils::FormatString("Incorrect data for Reel Marker asset: %s", e.what()));
        }
        asset.markers->push_back(marker);
    }
}

// The assets read so far, one for each element the writer writes for them.
std::size_t _AssetCount(const Reel& reel)
{
    const auto size = [](const auto& list) { return list ? list->size() : std::size_t(0); };
    return (reel.mainMarkers ? 1 : 0) + (reel.mainPicture ? 1 : 0) + (reel.mainSound ? 1 : 0) +
           (reel.mainSubtitle ? 1 : 0) + size(reel.projectorData) + size(reel.closedCaptions) + size(reel.auxData);
}

// Composition metadata and other extensions are not ours to read, but they belong to the CPL.
bool _IsCarried(const DOMElement* element, DcpStandard standard)
{
    return !_AssetCodeOf(element, standard);
}

// Whether the element is an XML signature or holds one at any depth.
bool _HoldsSignature(const DOMElement* element)
{
    static const std::u16string DSIG = Utils::FromUtf8(XmlNamespaces::XMLDSIG);
    return (Utils::GetNamespaceUri(element) == XmlNamespaces::XMLDSIG && Utils::GetLocalName(element) == "Signature") ||
           element->getElementsByTagNameNS(DSIG.c_str(), u"Signature")->getLength() != 0;
}

// Adds each identifier the text holds, alone or among other words: every run of 8-4-4-4-12 hexadecimal digits in
// either case, so that "urn:uuid:", braces and any separator around it do not hide it.
void _AddIdsIn(const std::string& text, std::vector<CppUtils::Uuid>& ids)
{
    const std::size_t size = CppUtils::Uuid::STRING_SIZE;
    const auto isDash = [](std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; };
    for (std::size_t start = 0; start + size <= text.size(); ++start) {
        std::size_t i = 0;
        while (i < size && (isDash(i) ? text[start + i] == '-'
                                      : std::isxdigit(static_cast<unsigned char>(text[start + i])) != 0)) {
            ++i;
        }
        if (i != size) {
            continue;
        }
        const CppUtils::Uuid id(text.substr(start, size));
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
            ids.push_back(id);
        }
        start += size - 1;
    }
}

// The identifiers that the text values and attribute values inside the element name, in document order,
// namespace declarations aside. A text value is an element's run of text and CDATA pieces, which comments do
// not break: an id split by a CDATA section is one id.
std::vector<CppUtils::Uuid> _NamedIds(const DOMElement* element)
{
    std::vector<CppUtils::Uuid> ids;
    const auto enter = [&ids](const xercesc::DOMNode* node) {
        const xercesc::DOMNamedNodeMap* attributes = node->getAttributes();
        for (XMLSize_t i = 0; attributes != nullptr && i < attributes->getLength(); ++i) {
            const xercesc::DOMNode* attribute = attributes->item(i);
            if (!xercesc::XMLString::equals(attribute->getNamespaceURI(), xercesc::XMLUni::fgXMLNSURIName)) {
                _AddIdsIn(Utils::ToUtf8(attribute->getNodeValue()), ids);
            }
        }
    };
    // Walked without recursion: the text run of each open element, innermost last.
    std::vector<std::string> runs(1);
    enter(element);
    const xercesc::DOMNode* parent = element;
    const xercesc::DOMNode* node = element->getFirstChild();
    while (true) {
        if (node == nullptr) {
            _AddIdsIn(runs.back(), ids);
            runs.pop_back();
            if (parent == element) {
                break;
            }
            node = parent->getNextSibling();
            parent = parent->getParentNode();
            continue;
        }
        const auto type = node->getNodeType();
        if (type == xercesc::DOMNode::TEXT_NODE || type == xercesc::DOMNode::CDATA_SECTION_NODE) {
            runs.back() += Utils::ToUtf8(node->getNodeValue());
        } else if (type == xercesc::DOMNode::ELEMENT_NODE) {
            _AddIdsIn(runs.back(), ids);
            runs.back().clear();
            runs.emplace_back();
            enter(node);
            parent = node;
            node = node->getFirstChild();
            continue;
        }
        node = node->getNextSibling();
    }
    return ids;
}

template <typename List>
void _DropIfEmpty(std::optional<List>& list)
{
    if (list && list->empty()) {
        list.reset();
    }
}

// The element, as written, that filled each single asset member of the reel so far, and that first put each
// id into each list member.
struct _AssetElements {
    std::string markers;
    std::string picture;
    std::string sound;
    std::string subtitle;
    std::map<CppUtils::Uuid, std::string> closedCaptions;
    std::map<CppUtils::Uuid, std::string> auxData;
    std::map<CppUtils::Uuid, std::string> projectorData;
};

// Appends the asset to a list member; one whose id an earlier element of the list already named is recorded:
// the CPL written would hold the same element twice, which a reel cannot keep.
template <typename Asset>
void _AppendListed(std::optional<std::vector<Asset>>& list, const Asset& asset,
                   std::map<CppUtils::Uuid, std::string>& listedBy, const DOMElement* element, Reel& reel)
{
    const std::string name = Utils::ToUtf8(element->getTagName());
    const auto [earlier, first] = listedBy.emplace(asset.id, name);
    if (!first) {
        reel.replacedAssets.push_back({earlier->second, asset.id, name});
    }
    list->push_back(asset);
}

// A new asset for a single member; an asset that an earlier element put there is recorded as replaced.
template <typename Asset>
Asset& _NewSingleAsset(std::optional<Asset>& member, std::string& filledBy, const DOMElement* element, Reel& reel)
{
    const std::string name = Utils::ToUtf8(element->getTagName());
    if (member) {
        reel.replacedAssets.push_back({filledBy, member->id, name});
    }
    filledBy = name;
    member = Asset();
    return *member;
}

// Fills the reel member of the asset the element is; of the single assets the last one wins.
void _ReadAsset(const DOMElement* element, _AssetCode code, DcpStandard standard, Reel& reel,
                _AssetElements& single)
{
    switch (code) {
    case _AssetCode::MainMarkers:
        _ReadMarkerAsset(element, standard, _NewSingleAsset(reel.mainMarkers, single.markers, element, reel));
        break;
    case _AssetCode::MainPicture:
    case _AssetCode::MainStereoscopicPicture: {
        Reel::PictureTrackAsset& picture = _NewSingleAsset(reel.mainPicture, single.picture, element, reel);
        picture.isStereoscopic = code == _AssetCode::MainStereoscopicPicture;
        _ReadPictureAsset(element, standard, picture);
        break;
    }
    case _AssetCode::MainSound: {
        Reel::SoundTrackAsset& sound = _NewSingleAsset(reel.mainSound, single.sound, element, reel);
        _ReadTrackFileAsset(element, standard, sound);
        sound.language = _ReadLanguage(element);
        break;
    }
    case _AssetCode::MainSubtitle:
    case _AssetCode::MainCaption: {
        Reel::TimedTextTrackAsset& subtitle = _NewSingleAsset(reel.mainSubtitle, single.subtitle, element, reel);
        subtitle.isCaption = code == _AssetCode::MainCaption;
        _ReadTimedTextAsset(element, standard, subtitle);
        break;
    }
    case _AssetCode::MainClosedCaption:
    case _AssetCode::ClosedCaption:
    case _AssetCode::ClosedSubtitle: {
        Reel::TimedTextTrackAsset asset;
        asset.isCaption = code != _AssetCode::ClosedSubtitle;
        _ReadTimedTextAsset(element, standard, asset);
        _AppendListed(reel.closedCaptions, asset, single.closedCaptions, element, reel);
        break;
    }
    case _AssetCode::ProjectorData: {
        Reel::ProjectorData asset;
        _ReadProjectorData(element, standard, asset);
        _AppendListed(reel.projectorData, asset, single.projectorData, element, reel);
        break;
    }
    case _AssetCode::AuxData: {
        Reel::AuxDataTrackAsset asset;
        _ReadAuxDataAsset(element, standard, asset);
        _AppendListed(reel.auxData, asset, single.auxData, element, reel);
        break;
    }
    }
}

// The children the reader reads of the asset, by name without prefix.
const std::set<std::string>& _ReadChildNames(_AssetCode code)
{
    static const std::set<std::string> generic = {"Id", "AnnotationText", "EditRate", "IntrinsicDuration", "EntryPoint",
                                                  "Duration"};
    const auto with = [](std::initializer_list<const char*> more) {
        std::set<std::string> names = generic;
        names.insert(more.begin(), more.end());
        return names;
    };
    static const std::set<std::string> markers = with({"MarkerList"});
    static const std::set<std::string> picture = with({"Hash", "KeyId", "FrameRate", "ScreenAspectRatio"});
    static const std::set<std::string> timed = with({"Hash", "KeyId", "Language"});
    static const std::set<std::string> projectorData = with({"DataInfo"});
    static const std::set<std::string> auxData = with({"Hash", "KeyId", "DataType"});
    switch (code) {
    case _AssetCode::MainMarkers:
        return markers;
    case _AssetCode::MainPicture:
    case _AssetCode::MainStereoscopicPicture:
        return picture;
    case _AssetCode::ProjectorData:
        return projectorData;
    case _AssetCode::AuxData:
        return auxData;
    default:
        return timed;
    }
}

// Whether the reader reads the attribute, as written, of a child it reads: the language of an annotation
// (Interop's in xml:lang as well) and the scope of an Interop aspect ratio. It reads none of the asset's own.
bool _IsReadAttribute(const std::string& child, const std::string& attribute, DcpStandard standard)
{
    const bool interop = standard == DcpStandard::Interop;
    if (child == "AnnotationText") {
        return attribute == "language" || (interop && attribute == "xml:lang");
    }
    return child == "ScreenAspectRatio" && interop && attribute == "scope";
}

// Records what the asset holds that its reader passes over, in document order: its attributes; its children
// but those it reads, whose names are those of the CPL's types, in either form's CPL namespace (an
// extension's asset extends the types of the form it was made for) or in the asset's own; a child it reads
// that stands there again; the attributes of a child it reads but those above, and the elements inside one
// (but the markers of a MarkerList, which the schemas check).
void _RecordUnread(const DOMElement* element, _AssetCode code, DcpStandard standard, Reel& reel)
{
    using Kind = Reel::UnreadElement::Kind;
    const auto record = [&](Kind kind, const std::string& name, const std::string& within) {
        CppUtils::Uuid id;
        Utils::ParseUuidElement(Utils::GetRequiredChildElement(element, "Id"), id);
        reel.unreadElements.push_back({Utils::ToUtf8(element->getTagName()), id, name, kind, within});
    };
    // Values the schema supplies by default were not written in the source; namespace declarations are kept.
    const auto recordAttributes = [&](const DOMElement* holder, const std::string& within) {
        const xercesc::DOMNamedNodeMap* attributes = holder->getAttributes();
        for (XMLSize_t i = 0; attributes != nullptr && i < attributes->getLength(); ++i) {
            const auto* attribute = static_cast<const xercesc::DOMAttr*>(attributes->item(i));
            const std::string name = Utils::ToUtf8(attribute->getName());
            if (!attribute->getSpecified() ||
                xercesc::XMLString::equals(attribute->getNamespaceURI(), xercesc::XMLUni::fgXMLNSURIName) ||
                (!within.empty() && _IsReadAttribute(Utils::GetLocalName(holder), name, standard))) {
                continue;
            }
            record(Kind::Attribute, name, within);
        }
    };
    recordAttributes(element, "");
    const std::string own = Utils::GetNamespaceUri(element);
    const std::set<std::string>& names = _ReadChildNames(code);
    std::map<std::string, std::size_t> seen;
    for (const DOMElement* child = element->getFirstElementChild(); child != nullptr;
         child = child->getNextElementSibling()) {
        const std::string name = Utils::ToUtf8(child->getTagName());
        const std::string local = Utils::GetLocalName(child);
        const std::string ns = Utils::GetNamespaceUri(child);
        const bool known = ns == XmlNamespaces::SMPTE_CPL || ns == XmlNamespaces::INTEROP_CPL || ns == own;
        if (!known || names.count(local) == 0) {
            record(Kind::Element, name, "");
            continue;
        }
        if (++seen[local] > 1) {
            if (seen[local] == 2) {
                record(Kind::Repeated, name, "");
            }
            continue;
        }
        recordAttributes(child, name);
        if (local == "MarkerList") {
            continue;
        }
        for (const DOMElement* inner = child->getFirstElementChild(); inner != nullptr;
             inner = inner->getNextElementSibling()) {
            record(Kind::Element, Utils::ToUtf8(inner->getTagName()), name);
        }
    }
}

} // namespace

void ReadAssetList(const DOMElement* assetList, DcpStandard standard, Reel& reel)
{
    reel.closedCaptions.emplace();
    reel.auxData.emplace();
    reel.projectorData.emplace();
    reel.carriedElements.clear();
    reel.replacedAssets.clear();
    reel.unreadElements.clear();

    _AssetElements single;
    for (const xercesc::DOMNode* node = assetList->getFirstChild(); node != nullptr; node = node->getNextSibling()) {
        if (node->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) {
            continue;
        }
        const auto* element = static_cast<const DOMElement*>(node);
        const std::optional<_AssetCode> code = _AssetCodeOf(element, standard);
        if (!code) {
            // Its text comes from ReadCarriedElements.
            reel.carriedElements.push_back({std::string(), _AssetCount(reel), standard});
            continue;
        }
        try {
            _ReadAsset(element, *code, standard, reel, single);
            _RecordUnread(element, *code, standard, reel);
        } catch (OrvaneException& e) {
            // The messages name the missing or bad child; the asset it belongs to travels as a detail.
            if (e.GetInfo(ExceptionInfoKey::ElementName).empty()) {
                e.SetInfo(ExceptionInfoKey::ElementName, Utils::ToUtf8(element->getTagName()));
            }
            throw;
        }
    }

    _DropIfEmpty(reel.closedCaptions);
    _DropIfEmpty(reel.auxData);
    _DropIfEmpty(reel.projectorData);
}


void ReadCarriedElements(const DOMElement* assetList, DcpStandard standard, Reel& reel)
{
    std::vector<const DOMElement*> carried;
    for (const DOMElement* element = assetList->getFirstElementChild(); element != nullptr;
         element = element->getNextElementSibling()) {
        if (_IsCarried(element, standard)) {
            carried.push_back(element);
        }
    }
    if (carried.size() != reel.carriedElements.size()) {
        throw CppUtils::InvalidOperationException("The AssetList does not hold the reel's carried elements");
    }
    for (std::size_t i = 0; i < carried.size(); ++i) {
        reel.carriedElements[i].xml = XmlFragment::Serialize(carried[i]);
        reel.carriedElements[i].holdsSignature = _HoldsSignature(carried[i]);
        reel.carriedElements[i].namedIds = _NamedIds(carried[i]);
    }
}

} // namespace Orvane::LibDcp::ReelReader
