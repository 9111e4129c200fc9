// Cpl::Load: schema validation, optional signature check and the header, ratings and reels of a CPL.
#include <LibDcp/Cpl.h>

#include <filesystem>
#include <fstream>

#include <CppUtils/OrvaneException.h>
#include <CppUtils/StreamUtils.h>
#include <CppUtils/StringUtils.h>

#include <LibDcp/Exceptions.h>
#include <LibDcp/Utils.h>
#include <LibDcp/XmlDocumentParser.h>

#include "CplNamespaces.h"
#include "CplUserText.h"
#include "ReelReader.h"

namespace Orvane::LibDcp {

using CppUtils::IoErrorException;
using CppUtils::OrvaneException;
using CppUtils::StreamUtils;
using CppUtils::StringUtils;
using xercesc::DOMElement;

namespace {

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
    const std::string ns = Utils::GetNamespaceUri(root);
    return ns == CplNamespaces::SMPTE_CPL || ns == CplNamespaces::INTEROP_CPL;
}

Cpl::ContentVersion _ReadContentVersion(const DOMElement* element, bool smpte)
{
    Cpl::ContentVersion version;
    if (const DOMElement* id = Utils::GetFirstChildElement(element, "Id")) {
        version.id = Utils::GetRequiredElementText(id);
    }
    CplUserText::Read(Utils::GetRequiredChildElement(element, "LabelText"), smpte, version.labelText);
    return version;
}

void _ReadRatings(const DOMElement* ratingList, Cpl::RatingSet& ratings)
{
    ratings.clear();
    for (const DOMElement* element : Utils::GetChildElements(ratingList, "Rating")) {
        Cpl::Rating rating;
        rating.agency = Utils::GetElementText(Utils::GetRequiredChildElement(element, "Agency")).value_or("");
        rating.label = Utils::GetElementText(Utils::GetRequiredChildElement(element, "Label")).value_or("");
        // A multiset keeps every rating; ratings of one agency stay in document order.
        ratings.insert(rating);
    }
}

void _ReadReels(const DOMElement* reelList, DcpStandard standard, std::vector<Reel>& reels)
{
    reels.clear();
    for (const DOMElement* element : Utils::GetChildElements(reelList, "Reel")) {
        reels.emplace_back();
        Reel& reel = reels.back();
        Utils::ParseUuidElement(Utils::GetRequiredChildElement(element, "Id"), reel.id);
        if (const DOMElement* annotation = Utils::GetFirstChildElement(element, "AnnotationText")) {
            CplUserText::Read(annotation, standard == DcpStandard::Smpte, reel.annotationText);
        }
        ReelReader::ReadAssetList(Utils::GetRequiredChildElement(element, "AssetList"), standard, reel);
    }
}

void _ReadCompositionPlaylist(const DOMElement* root, Cpl& cpl)
{
    cpl.standard = Utils::GetNamespaceUri(root) == CplNamespaces::SMPTE_CPL ? DcpStandard::Smpte : DcpStandard::Interop;
    const bool smpte = cpl.standard == DcpStandard::Smpte;

    Utils::ParseUuidElement(Utils::GetRequiredChildElement(root, "Id"), cpl.id);
    if (const DOMElement* element = Utils::GetFirstChildElement(root, "AnnotationText")) {
        CplUserText::Read(element, smpte, cpl.annotationText);
    }
    if (const DOMElement* element = Utils::GetFirstChildElement(root, "IconId")) {
        Utils::ParseUuidElement(element, cpl.iconId);
    }
    Utils::ParseDateTimeElement(Utils::GetRequiredChildElement(root, "IssueDate"), cpl.issueDate);
    if (const DOMElement* element = Utils::GetFirstChildElement(root, "Issuer")) {
        CplUserText::Read(element, smpte, cpl.issuer);
    }
    if (const DOMElement* element = Utils::GetFirstChildElement(root, "Creator")) {
        CplUserText::Read(element, smpte, cpl.creator);
    }
    CplUserText::Read(Utils::GetRequiredChildElement(root, "ContentTitleText"), smpte, cpl.contentTitleText);
    Utils::ParseUriTextElement(Utils::GetRequiredChildElement(root, "ContentKind"), cpl.contentKind);
    if (const DOMElement* element = Utils::GetFirstChildElement(root, "ContentVersion")) {
        cpl.contentVersion = _ReadContentVersion(element, smpte);
    }
    _ReadRatings(Utils::GetRequiredChildElement(root, "RatingList"), cpl.ratings);
    _ReadReels(Utils::GetRequiredChildElement(root, "ReelList"), cpl.standard, cpl.reels);
    if (const DOMElement* signature = Utils::GetFirstChildElement(root, "Signature")) {
        Utils::ParseSignatureNode(signature, cpl.signerCertificates);
    }
}

void _Parse(const std::vector<std::uint8_t>& bytes, const Cpl::LoadOptions& options, Cpl& cpl)
{
    XmlDocumentParser parser(bytes, CPL_PARSER_TEXTS);
    if (!options.skipSignatureVerification) {
        Utils::VerifyDigitalSignature(parser.ParseWellFormed(XmlDocumentParser::FailureKind::Orvane), false);
        parser.Reset();
    }
    const xercesc::DOMDocument* document = parser.ParseValidating();
    const DOMElement* root = document != nullptr ? document->getDocumentElement() : nullptr;
    if (root == nullptr || !_IsCplRoot(root)) {
        throw OrvaneException("CompositionPlaylist document element not found");
    }
    _ReadCompositionPlaylist(root, cpl);
}

} // namespace

void Cpl::Load(const std::string& path, const LoadOptions& options)
{
    const auto openFailure = [&path](const char* reason) {
        IoErrorException error(StringUtils::FormatString("Failed to open Cpl XML file: %s", reason));
        error.SetInfo(ExceptionInfoKey::FilePath, path);
        return error;
    };
    // A folder or device opens as a stream on Linux but has no size to read.
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        throw openFailure("not a regular file");
    }
    std::ifstream file;
    file.exceptions(std::ios::failbit | std::ios::badbit);
    try {
        file.open(path, std::ios::in | std::ios::binary);
    } catch (const std::exception& e) {
        throw openFailure(e.what());
    }
    // Reading to the end sets eof and fail; only a real read error must throw.
    file.exceptions(std::ios::badbit);
    const std::vector<std::uint8_t> bytes = StreamUtils::ReadAllBytes(file);
    try {
        _Parse(bytes, options, *this);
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

void Cpl::Load(std::istream& stream, const LoadOptions& options)
{
    const std::vector<std::uint8_t> bytes = StreamUtils::ReadAllBytes(stream);
    _Parse(bytes, options, *this);
}

} // namespace Orvane::LibDcp
