// Cpl::Load: schema validation, optional signature check and the header, ratings and reels of a CPL.
#include <LibDcp/Cpl.h>


#include <CppUtils/OrvaneException.h>
#include <CppUtils/StreamUtils.h>

#include <LibDcp/DocumentSize.h>
#include <LibDcp/Exceptions.h>
#include <LibDcp/Utils.h>
#include <LibDcp/XmlDocumentParser.h>
#include <LibDcp/XmlNamespaces.h>

#include <LibDcp/DocumentFile.h>
#include "ReelReader.h"
#include "UserTextXml.h"

namespace Orvane::LibDcp {

using CppUtils::OrvaneException;
using CppUtils::StreamUtils;
using xercesc::DOMElement;

namespace {

// Given to every parser in this file; "CPL" is the label in parser errors.
const XmlDocumentParser::Texts CPL_PARSER_TEXTS = {
    "Cpl",
    "CPL",
    "An error occurred during CPL parsing : %s",
    "A DOM error occurred during CPL parsing : %s",
};

// Another document kind that happens to be schema-valid must not be read as a CPL.
bool _IsCplRoot(const DOMElement* root)
{
    if (Utils::GetLocalName(root) != "CompositionPlaylist") {
        return false;
    }
    // The namespace decides as well as the name, so a CompositionPlaylist in any other namespace
    // is refused.
    const std::string ns = Utils::GetNamespaceUri(root);
    return ns == XmlNamespaces::SMPTE_CPL || ns == XmlNamespaces::INTEROP_CPL;
}

// Id is optional and kept as raw text rather than parsed as a UUID; LabelText is required.
Cpl::ContentVersion _ReadContentVersion(const DOMElement* element, DcpStandard standard)
{
    Cpl::ContentVersion version;
    if (const DOMElement* id = Utils::GetFirstChildElement(element, "Id")) {
        version.id = Utils::GetRequiredElementText(id);
    }
    UserTextXml::Read(Utils::GetRequiredChildElement(element, "LabelText"), standard, version.labelText);
    return version;
}

void _ReadRatings(const DOMElement* ratingList, Cpl::RatingSet& ratings)
{
    // Ratings are replaced, not merged, when a Cpl is loaded again.
    ratings.clear();
    for (const DOMElement* element : Utils::GetChildElements(ratingList, "Rating")) {
        Cpl::Rating rating;
        // A required child with no text gives an empty string rather than throwing.
        rating.agency = Utils::GetElementText(Utils::GetRequiredChildElement(element, "Agency")).value_or("");
        rating.label = Utils::GetElementText(Utils::GetRequiredChildElement(element, "Label")).value_or("");
        // A multiset keeps every rating; ratings of one agency stay in document order.
        ratings.insert(rating);
    }
}

void _ReadReels(const DOMElement* reelList, DcpStandard standard, std::vector<Reel>& reels)
{
    // Reels are replaced on reload; each is appended and then filled in place, so list order is
    // document order, which _ReadCarriedElements relies on.
    reels.clear();
    for (const DOMElement* element : Utils::GetChildElements(reelList, "Reel")) {
        reels.emplace_back();
        Reel& reel = reels.back();
        Utils::ParseUuidElement(Utils::GetRequiredChildElement(element, "Id"), reel.id);
        if (const DOMElement* annotation = Utils::GetFirstChildElement(element, "AnnotationText")) {
            UserTextXml::Read(annotation, standard, reel.annotationText);
        }
        // Assets are read from the schema-validated tree.
        ReelReader::ReadAssetList(Utils::GetRequiredChildElement(element, "AssetList"), standard, reel);
    }
}

bool _HasCarriedElements(const Cpl& cpl)
{
    for (const Reel& reel : cpl.reels) {
        if (!reel.carriedElements.empty()) {
            return true;
        }
    }
    return false;
}

// The carried elements' text from the document parsed without schemas, reel by reel as _ReadReels read them.
void _ReadCarriedElements(const DOMElement* root, Cpl& cpl)
{
    // Reel elements are paired with cpl.reels by index; bounding on both counts stops at the
    // shorter list.
    const auto reels = Utils::GetChildElements(Utils::GetRequiredChildElement(root, "ReelList"), "Reel");
    for (std::size_t i = 0; i < reels.size() && i < cpl.reels.size(); ++i) {
        ReelReader::ReadCarriedElements(Utils::GetRequiredChildElement(reels[i], "AssetList"), cpl.standard,
                                        cpl.reels[i]);
    }
}

void _ReadCompositionPlaylist(const DOMElement* root, Cpl& cpl)
{
    // standard must be set first, because every UserTextXml::Read below takes it.
    cpl.standard = Utils::GetNamespaceUri(root) == XmlNamespaces::SMPTE_CPL ? DcpStandard::Smpte : DcpStandard::Interop;

    Utils::ParseUuidElement(Utils::GetRequiredChildElement(root, "Id"), cpl.id);
    if (const DOMElement* element = Utils::GetFirstChildElement(root, "AnnotationText")) {
        UserTextXml::Read(element, cpl.standard, cpl.annotationText);
    }
    if (const DOMElement* element = Utils::GetFirstChildElement(root, "IconId")) {
        Utils::ParseUuidElement(element, cpl.iconId);
    }
    Utils::ParseDateTimeElement(Utils::GetRequiredChildElement(root, "IssueDate"), cpl.issueDate);
    // Issuer and Creator may be absent here, unlike in the ASSETMAP.
    if (const DOMElement* element = Utils::GetFirstChildElement(root, "Issuer")) {
        UserTextXml::Read(element, cpl.standard, cpl.issuer);
    }
    if (const DOMElement* element = Utils::GetFirstChildElement(root, "Creator")) {
        UserTextXml::Read(element, cpl.standard, cpl.creator);
    }
    UserTextXml::Read(Utils::GetRequiredChildElement(root, "ContentTitleText"), cpl.standard, cpl.contentTitleText);
    Utils::ParseUriTextElement(Utils::GetRequiredChildElement(root, "ContentKind"), cpl.contentKind);
    if (const DOMElement* element = Utils::GetFirstChildElement(root, "ContentVersion")) {
        cpl.contentVersion = _ReadContentVersion(element, cpl.standard);
    }
    _ReadRatings(Utils::GetRequiredChildElement(root, "RatingList"), cpl.ratings);
    _ReadReels(Utils::GetRequiredChildElement(root, "ReelList"), cpl.standard, cpl.reels);
    // Only the signer certificates are taken here; the signature itself was checked in _Parse
    // before this tree was built.
    if (const DOMElement* signature = Utils::GetFirstChildElement(root, "Signature")) {
        Utils::ParseSignatureNode(signature, cpl.signerCertificates);
    }
}

void _Parse(const std::vector<std::uint8_t>& bytes, const Cpl::LoadOptions& options, Cpl& cpl)
{
    // The hook sees the raw bytes before any parse and can stop the load by throwing.
    if (options.checkBytes) {
        options.checkBytes(bytes);
    }
    // The parser holds the parse lock for every pass below, so the signature, validating and
    // carried-element parses of one document run with no other parse in between.
    XmlDocumentParser parser(bytes, CPL_PARSER_TEXTS);
    if (!options.skipSignatureVerification) {
        // The signature is checked on a tree parsed without schemas; Reset then drops that tree
        // before the validating pass, so the pointer passed here must not be kept.
        Utils::VerifyDigitalSignature(parser.ParseWellFormed(XmlDocumentParser::FailureKind::Orvane), false);
        parser.Reset();
    }
    const xercesc::DOMDocument* document = parser.ParseValidating();
    const DOMElement* root = document != nullptr ? document->getDocumentElement() : nullptr;
    // A schema-valid document of another kind is refused here, before any field of cpl is written.
    if (root == nullptr || !_IsCplRoot(root)) {
        throw OrvaneException("CompositionPlaylist document element not found");
    }
    try {
        _ReadCompositionPlaylist(root, cpl);
    } catch (OrvaneException& e) {
        // A failure outside any asset is the document's own.
        if (e.GetInfo(ExceptionInfoKey::ElementName).empty()) {
            // getTagName gives the qualified name, prefix included.
            e.SetInfo(ExceptionInfoKey::ElementName, Utils::ToUtf8(root->getTagName()));
        }
        throw;
    }
    // What the model does not read is written back as the source has it, not as the schemas normalise it.
    if (_HasCarriedElements(cpl)) {
        // A further parse happens only when some reel kept elements; Reset first drops the
        // validated tree.
        parser.Reset();
        // The same bytes already passed the validating parse, so this pass finds the same reels;
        // FailureKind::XmlParsing turns its parser errors into XmlParsingFailureException.
        _ReadCarriedElements(parser.ParseWellFormed(XmlDocumentParser::FailureKind::XmlParsing)->getDocumentElement(),
                             cpl);
    }
}

} // namespace

void Cpl::Load(const std::string& path, const LoadOptions& options)
{
    try {
        // Everything from reading the file to the carried-element pass runs inside
        // DocumentFile::Load.
        DocumentFile::Load(path, "Failed to open Cpl XML file: %s",
                           [this, &options](const std::vector<std::uint8_t>& bytes) { _Parse(bytes, options, *this); });
    } catch (OrvaneException& e) {
        // A document that could not be read names its file, whatever failed in it.
        if (!e.GetInfo(ExceptionInfoKey::ElementName).empty()) {
            // Only exceptions that already carry an element name get the file path; others are
            // rethrown as they are.
            e.SetInfo(ExceptionInfoKey::FilePath, path);
        }
        throw;
    }
}

void Cpl::Load(std::istream& stream, const LoadOptions& options)
{
    // The stream is read in full first, with "CPL" naming the document in DocumentSize errors; no
    // file path is added to exceptions on this path.
    const std::vector<std::uint8_t> bytes = DocumentSize::ReadStream(stream, "CPL");
    _Parse(bytes, options, *this);
}

} // namespace Orvane::LibDcp
