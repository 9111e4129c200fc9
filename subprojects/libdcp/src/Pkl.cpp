/*
 * Loads and saves packing lists in either the SMPTE or the Interop form. On load the form comes
 * from the root element's namespace; on save it comes from standard. Every load overload, from a
 * path or a stream, ends in _Parse. _Parse may first verify the signature on a plain well-formed
 * parse, then parses again with validation and fills the fields. Saving writes the elements in the
 * order _Parse reads them, with user texts going through UserTextXml. Assets are found by id, and
 * the first match wins.
 */
#include <LibDcp/Pkl.h>

#include <LibDcp/DocumentSize.h>
#include <LibDcp/ExceptionUtils.h>
#include <LibDcp/Exceptions.h>
#include <LibDcp/PendingFile.h>
#include <LibDcp/Utils.h>
#include <LibDcp/XmlDocumentParser.h>
#include <LibDcp/XmlDocumentWriter.h>
#include <LibDcp/XmlNamespaces.h>

#include <CppUtils/StreamUtils.h>
#include <CppUtils/StringUtils.h>

#include <stdexcept>

#include <LibDcp/DocumentFile.h>
#include "ListLookup.h"
#include "UserTextXml.h"

using namespace xercesc;
using Orvane::CppUtils::StringUtils;

namespace Orvane::LibDcp {

const char* const Pkl::Asset::MimeType::INTEROP_CPL_FILE = "text/xml;asdcpKind=CPL";
const char* const Pkl::Asset::MimeType::INTEROP_PICTURE_TRACK_FILE = "application/x-smpte-mxf;asdcpKind=Picture";
const char* const Pkl::Asset::MimeType::INTEROP_SOUND_TRACK_FILE = "application/x-smpte-mxf;asdcpKind=Sound";
const char* const Pkl::Asset::MimeType::INTEROP_SUBTITLE_TRACK_FILE = "text/xml;asdcpKind=Subtitle";
const char* const Pkl::Asset::MimeType::PROJECTOR_DATA_TRACK_FILE = "text/xml;asdcpKind=ProjectorData";
const char* const Pkl::Asset::MimeType::INTEROP_SUBTITLE_FONT_FILE = "application/ttf";
const char* const Pkl::Asset::MimeType::INTEROP_SUBTITLE_IMAGE_FILE = "image/png";
const char* const Pkl::Asset::MimeType::SMPTE_CPL_FILE = "text/xml";
const char* const Pkl::Asset::MimeType::SMPTE_TRACK_FILE = "application/mxf";

namespace {

// The label of these texts also names this document in the out-of-range and duplicate-id errors
// below.
const XmlDocumentParser::Texts TEXTS{"Pkl", "PKL", "An error occurred during PKL parsing : %s",
                                     "A DOM error occurred during PKL parsing : %s"};

} // namespace

void Pkl::Load(const std::string& path, const LoadOptions& options)
{
    DocumentFile::Load(path, "Failed to open Packinglist XML file: %s",
                       [this, &options](const std::vector<std::uint8_t>& bytes) { _Parse(bytes, options); });
}

void Pkl::Load(const std::string& path)
{
    Load(path, LoadOptions());
}

void Pkl::Load(std::istream& stream)
{
    Load(stream, LoadOptions());
}

void Pkl::Save(const std::string& path) const
{
    Save(path, SaveOptions());
}

void Pkl::Save(std::ostream& stream) const
{
    Save(stream, SaveOptions());
}

void Pkl::Load(std::istream& stream, const LoadOptions& options)
{
    // A stream is read whole into bytes, under the "PKL" label, and parsed exactly as file
    // contents are.
    _Parse(DocumentSize::ReadStream(stream, "PKL"), options);
}

void Pkl::_Parse(const std::vector<std::uint8_t>& bytes, const LoadOptions& options)
{
    XmlDocumentParser parser(bytes, TEXTS);
    // The signature is checked on the unvalidated parse, and the parser is reset before the
    // validating parse. If the well-formed parse yields no document, verification is skipped and
    // the validating pass runs on its own.
    if (!options.skipSignatureVerification) {
        const DOMDocument* document = parser.ParseWellFormed(XmlDocumentParser::FailureKind::Orvane);
        if (document) {
            Utils::VerifyDigitalSignature(document, false);
        }
        parser.Reset();
    }
    const DOMDocument* document = parser.ParseValidating();
    const DOMElement* root = document ? document->getDocumentElement() : nullptr;
    if (!root) {
        throw CppUtils::OrvaneException("PackingList document element not found");
    }
    // Any root namespace other than the SMPTE packing list one is taken as Interop.
    standard = Utils::GetNamespaceUri(root) == XmlNamespaces::SMPTE_PKL ? DcpStandard::Smpte : DcpStandard::Interop;

    Utils::ParseUuidElement(Utils::GetRequiredChildElement(root, "Id"), id);
    if (const DOMElement* element = Utils::GetFirstChildElement(root, "AnnotationText")) {
        UserTextXml::Read(element, standard, annotationText);
    }
    if (const DOMElement* element = Utils::GetFirstChildElement(root, "IconId")) {
        Utils::ParseUuidElement(element, iconId);
    }
    Utils::ParseDateTimeElement(Utils::GetRequiredChildElement(root, "IssueDate"), issueDate);
    UserTextXml::Read(Utils::GetRequiredChildElement(root, "Issuer"), standard, issuer);
    UserTextXml::Read(Utils::GetRequiredChildElement(root, "Creator"), standard, creator);
    // GroupId is read only in the SMPTE form; in an Interop document it is ignored.
    if (standard == DcpStandard::Smpte) {
        if (const DOMElement* element = Utils::GetFirstChildElement(root, "GroupId")) {
            Utils::ParseUuidElement(element, groupId);
        }
    }
    const DOMElement* assetList = Utils::GetRequiredChildElement(root, "AssetList");
    for (const DOMElement* assetElement : Utils::GetChildElements(assetList, "Asset")) {
        Asset& asset = assets.emplace_back();
        Utils::ParseUuidElement(Utils::GetRequiredChildElement(assetElement, "Id"), asset.id);
        if (const DOMElement* element = Utils::GetFirstChildElement(assetElement, "AnnotationText")) {
            UserTextXml::Read(element, standard, asset.annotationText);
        }
        asset.hash = Utils::GetRequiredElementText(Utils::GetRequiredChildElement(assetElement, "Hash"));
        const std::string sizeText = Utils::GetRequiredElementText(Utils::GetRequiredChildElement(assetElement, "Size"));
        // Text that is not a number becomes "Incorrect data for Asset size". A value beyond 64
        // bits, such as 18446744073709551616, becomes the document's out-of-range error naming
        // Size and the text.
        try {
            asset.size = Utils::ParseUnsigned64(sizeText);
        } catch (const std::invalid_argument& e) {
            throw CppUtils::OrvaneException(StringUtils::FormatString("Incorrect data for Asset size: %s", e.what()));
        } catch (const CppUtils::OutOfRangeException&) {
            ExceptionUtils::ThrowOutOfRange(TEXTS.label, "Size", sizeText);
        }
        asset.type = Utils::GetRequiredElementText(Utils::GetRequiredChildElement(assetElement, "Type"));
        if (const DOMElement* element = Utils::GetFirstChildElement(assetElement, "OriginalFileName")) {
            UserTextXml::Read(element, standard, asset.originalFileName);
        }
    }
    // Runs after every asset is read, so the first repeated id in document order is the one
    // reported.
    ListLookup::RefuseDuplicateIds(assets, TEXTS.label);
    // The Signature element is optional; when present, its certificates are collected into
    // signerCertificates.
    if (const DOMElement* signature = Utils::GetFirstChildElement(root, "Signature")) {
        Utils::ParseSignatureNode(signature, signerCertificates);
    }
}

void Pkl::Save(const std::string& path, const SaveOptions& options) const
{
    PendingFile::Save(path, "Failed to save PackingList XML : %s", [&](std::ostream& out) { Save(out, options); });
}

void Pkl::Save(std::ostream& stream, const SaveOptions&) const
{
    const bool smpte = standard == DcpStandard::Smpte;
    // The root namespace follows standard, matching the way _Parse chooses the form.
    XmlDocumentWriter writer("PackingList", smpte ? XmlNamespaces::SMPTE_PKL : XmlNamespaces::INTEROP_PKL);
    DOMElement* root = writer.Root();

    Utils::AppendTextElement(root, "Id", id.ToUrn());
    if (annotationText) {
        UserTextXml::Append(root, "AnnotationText", standard, *annotationText);
    }
    if (iconId) {
        Utils::AppendTextElement(root, "IconId", iconId->ToUrn());
    }
    Utils::AppendTextElement(root, "IssueDate", issueDate.GetIso8601String(false));
    UserTextXml::Append(root, "Issuer", standard, issuer);
    UserTextXml::Append(root, "Creator", standard, creator);
    // GroupId is written only for SMPTE, even when it is set on an Interop list.
    if (smpte && groupId) {
        Utils::AppendTextElement(root, "GroupId", groupId->ToUrn());
    }
    DOMElement* assetList = Utils::AppendElement(root, "AssetList");
    for (const Asset& asset : assets) {
        DOMElement* assetElement = Utils::AppendElement(assetList, "Asset");
        Utils::AppendTextElement(assetElement, "Id", asset.id.ToUrn());
        if (asset.annotationText) {
            UserTextXml::Append(assetElement, "AnnotationText", standard, *asset.annotationText);
        }
        Utils::AppendTextElement(assetElement, "Hash", asset.hash);
        // The size is written as plain unsigned decimal; the cast makes the value match %llu on
        // every platform.
        Utils::AppendTextElement(assetElement, "Size", StringUtils::FormatString("%llu", static_cast<unsigned long long>(asset.size)));
        Utils::AppendTextElement(assetElement, "Type", asset.type);
        if (asset.originalFileName) {
            // In the SMPTE form the file name is a user text, written as the other user texts are.
            if (smpte) {
                UserTextXml::Append(assetElement, "OriginalFileName", standard, *asset.originalFileName);
            } else {
                // A plain string in the Interop schema: no language attribute to carry.
                Utils::AppendTextElement(assetElement, "OriginalFileName", asset.originalFileName->text);
            }
        }
    }
    // Nothing reaches the stream until the whole document has been built.
    writer.Write(stream);
}

// Returns a reference into assets, which stays valid only while the vector is not resized.
// NotFoundException is thrown when no asset has the id.
Pkl::Asset& Pkl::GetAsset(const CppUtils::Uuid& assetId)
{
    return ListLookup::First(assets, &Asset::id, assetId, "The given asset Id not found in the asset list");
}

void Pkl::RemoveAsset(const CppUtils::Uuid& assetId)
{
    // Removes only the first asset with the id, and throws NotFoundException when there is none.
    ListLookup::RemoveFirst(assets, &Asset::id, assetId, "The given asset Id not found in the asset list");
}

void Pkl::Validate(std::vector<ValidationError>&) const
{
    throw CppUtils::NotImplementedException("Validation yet to be implemented.\n");
}

} // namespace Orvane::LibDcp
