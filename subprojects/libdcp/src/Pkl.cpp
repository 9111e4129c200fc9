#include <LibDcp/Pkl.h>

#include <LibDcp/Exceptions.h>
#include <LibDcp/PendingFile.h>
#include <LibDcp/Utils.h>
#include <LibDcp/XmlDocumentParser.h>
#include <LibDcp/XmlDocumentWriter.h>
#include <LibDcp/XmlNamespaces.h>

#include <CppUtils/StreamUtils.h>
#include <CppUtils/StringUtils.h>

#include <fstream>
#include <stdexcept>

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

const XmlDocumentParser::Texts TEXTS{"Pkl", "PKL", "An error occurred during PKL parsing : %s",
                                     "A DOM error occurred during PKL parsing : %s"};

} // namespace

void Pkl::Load(const std::string& path, const LoadOptions& options)
{
    std::ifstream stream;
    stream.exceptions(std::ios::badbit | std::ios::failbit);
    try {
        stream.open(path, std::ios::in | std::ios::binary);
    } catch (const std::exception& e) {
        CppUtils::IoErrorException error(StringUtils::FormatString("Failed to open Packinglist XML file: %s", e.what()));
        error.SetInfo(ExceptionInfoKey::FilePath, path);
        throw error;
    }
    const std::vector<std::uint8_t> bytes = CppUtils::StreamUtils::ReadAllBytes(stream);
    try {
        _Parse(bytes, options);
    } catch (SchemaValidationFailureException& e) {
        e.SetInfo(ExceptionInfoKey::FilePath, path);
        throw;
    } catch (SignatureFailureException& e) {
        e.SetInfo(ExceptionInfoKey::FilePath, path);
        throw;
    } catch (XmlParsingFailureException& e) {
        e.SetInfo(ExceptionInfoKey::FilePath, path);
        throw;
    }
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
    _Parse(CppUtils::StreamUtils::ReadAllBytes(stream), options);
}

void Pkl::_Parse(const std::vector<std::uint8_t>& bytes, const LoadOptions& options)
{
    XmlDocumentParser parser(bytes, TEXTS);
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
    standard = Utils::GetNamespaceUri(root) == XmlNamespaces::SMPTE_PKL ? DcpStandard::Smpte : DcpStandard::Interop;

    Utils::ParseUuidElement(Utils::GetRequiredChildElement(root, "Id"), id);
    if (const DOMElement* element = Utils::GetFirstChildElement(root, "AnnotationText")) {
        Utils::ParseUserTextElement(element, annotationText);
    }
    if (const DOMElement* element = Utils::GetFirstChildElement(root, "IconId")) {
        Utils::ParseUuidElement(element, iconId);
    }
    Utils::ParseDateTimeElement(Utils::GetRequiredChildElement(root, "IssueDate"), issueDate);
    Utils::ParseUserTextElement(Utils::GetRequiredChildElement(root, "Issuer"), issuer);
    Utils::ParseUserTextElement(Utils::GetRequiredChildElement(root, "Creator"), creator);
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
            Utils::ParseUserTextElement(element, asset.annotationText);
        }
        asset.hash = Utils::GetRequiredElementText(Utils::GetRequiredChildElement(assetElement, "Hash"));
        const std::string sizeText = Utils::GetRequiredElementText(Utils::GetRequiredChildElement(assetElement, "Size"));
        try {
            asset.size = Utils::ParseUnsigned64(sizeText);
        } catch (const std::invalid_argument& e) {
            throw CppUtils::OrvaneException(StringUtils::FormatString("Incorrect data for Asset size: %s", e.what()));
        }
        asset.type = Utils::GetRequiredElementText(Utils::GetRequiredChildElement(assetElement, "Type"));
        if (const DOMElement* element = Utils::GetFirstChildElement(assetElement, "OriginalFileName")) {
            Utils::ParseUserTextElement(element, asset.originalFileName);
        }
    }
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
    XmlDocumentWriter writer("PackingList", smpte ? XmlNamespaces::SMPTE_PKL : XmlNamespaces::INTEROP_PKL);
    DOMElement* root = writer.Root();

    Utils::AppendTextElement(root, "Id", id.ToUrn());
    if (annotationText) {
        Utils::AppendUserTextElement(root, "AnnotationText", *annotationText);
    }
    if (iconId) {
        Utils::AppendTextElement(root, "IconId", iconId->ToUrn());
    }
    Utils::AppendTextElement(root, "IssueDate", issueDate.GetIso8601String(false));
    Utils::AppendUserTextElement(root, "Issuer", issuer);
    Utils::AppendUserTextElement(root, "Creator", creator);
    if (smpte && groupId) {
        Utils::AppendTextElement(root, "GroupId", groupId->ToUrn());
    }
    DOMElement* assetList = Utils::AppendElement(root, "AssetList");
    for (const Asset& asset : assets) {
        DOMElement* assetElement = Utils::AppendElement(assetList, "Asset");
        Utils::AppendTextElement(assetElement, "Id", asset.id.ToUrn());
        if (asset.annotationText) {
            Utils::AppendUserTextElement(assetElement, "AnnotationText", *asset.annotationText);
        }
        Utils::AppendTextElement(assetElement, "Hash", asset.hash);
        Utils::AppendTextElement(assetElement, "Size", StringUtils::FormatString("%llu", static_cast<unsigned long long>(asset.size)));
        Utils::AppendTextElement(assetElement, "Type", asset.type);
        if (asset.originalFileName) {
            Utils::AppendUserTextElement(assetElement, "OriginalFileName", *asset.originalFileName);
        }
    }
    writer.Write(stream);
}

Pkl::Asset& Pkl::GetAsset(const CppUtils::Uuid& assetId)
{
    for (Asset& asset : assets) {
        if (asset.id == assetId) {
            return asset;
        }
    }
    throw CppUtils::NotFoundException("The given asset Id not found in the asset list");
}

void Pkl::RemoveAsset(const CppUtils::Uuid& assetId)
{
    for (auto it = assets.begin(); it != assets.end(); ++it) {
        if (it->id == assetId) {
            assets.erase(it);
            return;
        }
    }
    throw CppUtils::NotFoundException("The given asset Id not found in the asset list");
}

void Pkl::Validate(std::vector<ValidationError>&) const
{
    throw CppUtils::NotImplementedException("Validation yet to be implemented.\n");
}

} // namespace Orvane::LibDcp
