/*
 * Reads and writes the ASSETMAP, the list that maps each asset id of a package to the chunk files
 * holding it. Both Load overloads end in _Parse, which runs one validating parse under the
 * process-wide parse lock, takes the standard from the root namespace, then fills the header and
 * each Asset with its Chunks in document order. Save builds the tree through XmlDocumentWriter in
 * the element order of the chosen standard and writes it only at the end. GetAsset, GetChunk and
 * their Remove partners find entries through ListLookup.
 */
#include <LibDcp/AssetMap.h>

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

namespace {

// Parser texts for every pass of this file; the label "AssetMap" also goes into out-of-range
// errors and the duplicate-id check.
const XmlDocumentParser::Texts TEXTS{"AssetMap", "AssetMap", "An error occurred during AssetMap parsing : %s",
                                     "A DOM error occurred during AssetMap parsing : %s"};

// A number beyond its field names the element (the path overload adds the file).
template <typename Number>
Number _ReadNumber(const DOMElement* element, Number (*parse)(const std::string&))
{
    // The element must carry text, and the parse function receives that text unchanged, so white
    // space and sign handling are the parse function's own.
    const std::string text = Utils::GetRequiredElementText(element);
    try {
        return parse(text);
    } catch (const CppUtils::OutOfRangeException&) {
        // Only CppUtils::OutOfRangeException is rewritten here, into an error naming the label,
        // the element's local name and the text, e.g. VolumeCount with "99999999999"; every other
        // exception passes through unchanged.
        ExceptionUtils::ThrowOutOfRange(TEXTS.label, Utils::GetLocalName(element), text);
    }
}

// Used for Chunk fields: a malformed number (std::invalid_argument from the parse function)
// becomes OrvaneException with the format filled with that function's message, while out-of-range
// values still take _ReadNumber's path.
template <typename Number>
Number _ReadChunkNumber(const DOMElement* element, const char* format, Number (*parse)(const std::string&))
{
    try {
        return _ReadNumber(element, parse);
    } catch (const std::invalid_argument& e) {
        throw CppUtils::OrvaneException(StringUtils::FormatString(format, e.what()));
    }
}

} // namespace

AssetMap::Chunk& AssetMap::Asset::GetChunk(const std::string& path)
{
    // Returns the first chunk whose path equals the argument; the text is what ListLookup reports
    // when no chunk matches.
    return ListLookup::First(chunks, &Chunk::path, path, "The given chunk file path not exist in the Chunks list");
}

void AssetMap::Asset::RemoveChunk(const std::string& path)
{
    ListLookup::RemoveFirst(chunks, &Chunk::path, path, "The given chunk file path not exist in the Chunks list");
}

void AssetMap::Load(const std::string& path)
{
    // The file's bytes are handed to _Parse inside DocumentFile::Load; the format is the text used
    // when the file cannot be opened.
    DocumentFile::Load(path, "Failed to open AssetMap XML file : %s",
                       [this](const std::vector<std::uint8_t>& bytes) { _Parse(bytes); });
}

void AssetMap::Load(std::istream& stream)
{
    // The whole stream is read into memory first; "AssetMap" names the document in DocumentSize's
    // errors.
    _Parse(DocumentSize::ReadStream(stream, "AssetMap"));
}

void AssetMap::_Parse(const std::vector<std::uint8_t>& bytes)
{
    // The parser keeps the parse lock until _Parse returns, and the DOM tree is valid only while
    // the parser lives, so every element is read inside this function.
    XmlDocumentParser parser(bytes, TEXTS);
    const DOMDocument* document = parser.ParseValidating();
    // ParseValidating may yield no document; that case and a missing root end in the same
    // OrvaneException.
    const DOMElement* root = document ? document->getDocumentElement() : nullptr;
    if (!root) {
        throw CppUtils::OrvaneException("AssetMap document element not found");
    }
    // Any root namespace other than the SMPTE one counts as Interop; standard must be set here
    // because every UserTextXml call below takes it.
    standard = Utils::GetNamespaceUri(root) == XmlNamespaces::SMPTE_ASSETMAP ? DcpStandard::Smpte : DcpStandard::Interop;

    Utils::ParseUuidElement(Utils::GetRequiredChildElement(root, "Id"), id);
    if (const DOMElement* element = Utils::GetFirstChildElement(root, "AnnotationText")) {
        UserTextXml::Read(element, standard, annotationText);
    }
    UserTextXml::Read(Utils::GetRequiredChildElement(root, "Creator"), standard, creator);
    volumeCount = _ReadNumber(Utils::GetRequiredChildElement(root, "VolumeCount"), &Utils::ParseInt);
    Utils::ParseDateTimeElement(Utils::GetRequiredChildElement(root, "IssueDate"), issueDate);
    UserTextXml::Read(Utils::GetRequiredChildElement(root, "Issuer"), standard, issuer);

    const DOMElement* assetList = Utils::GetRequiredChildElement(root, "AssetList");
    // Assets are appended in document order; an empty AssetList gives no assets.
    for (const DOMElement* assetElement : Utils::GetChildElements(assetList, "Asset")) {
        Asset& asset = assets.emplace_back();
        Utils::ParseUuidElement(Utils::GetRequiredChildElement(assetElement, "Id"), asset.id);
        if (const DOMElement* element = Utils::GetFirstChildElement(assetElement, "AnnotationText")) {
            UserTextXml::Read(element, standard, asset.annotationText);
        }
        if (const DOMElement* element = Utils::GetFirstChildElement(assetElement, "PackingList")) {
            // SMPTE carries a boolean text and only the exact text "true" sets the flag, so
            // "false" or "1" leave it as it was; Interop marks a packing list by the element's
            // presence alone.
            if (standard == DcpStandard::Smpte) {
                if (Utils::GetRequiredElementText(element) == "true") {
                    asset.packingList = true;
                }
            } else {
                asset.packingList = true; // the Interop form is an empty element
            }
        }
        const DOMElement* chunkList = Utils::GetRequiredChildElement(assetElement, "ChunkList");
        // Path is required; VolumeIndex, Offset and Length stay unset when absent, and a present
        // one is range-checked, VolumeIndex to 32 bits and Offset and Length to 64.
        for (const DOMElement* chunkElement : Utils::GetChildElements(chunkList, "Chunk")) {
            Chunk& chunk = asset.chunks.emplace_back();
            chunk.path = Utils::GetRequiredElementText(Utils::GetRequiredChildElement(chunkElement, "Path"));
            if (const DOMElement* element = Utils::GetFirstChildElement(chunkElement, "VolumeIndex")) {
                chunk.volumeIndex = _ReadChunkNumber(element, "Incorrect data for Chunk VolumeIndex: %s", &Utils::ParseUnsigned32);
            }
            if (const DOMElement* element = Utils::GetFirstChildElement(chunkElement, "Offset")) {
                chunk.offset = _ReadChunkNumber(element, "Incorrect data for Chunk Offset: %s", &Utils::ParseUnsigned64);
            }
            if (const DOMElement* element = Utils::GetFirstChildElement(chunkElement, "Length")) {
                chunk.length = _ReadChunkNumber(element, "Incorrect data for Chunk Length: %s", &Utils::ParseUnsigned64);
            }
        }
    }
    // Runs only after every asset is read, so ids are compared across the whole list.
    ListLookup::RefuseDuplicateIds(assets, TEXTS.label);
}

void AssetMap::Save(const std::string& path) const
{
    // PendingFile supplies the output stream and calls the stream overload; the format is the text
    // for a file that cannot be opened for writing.
    PendingFile::Save(path, "Failed to open AssetMap XML file for writing due to : %s",
                      [this](std::ostream& out) { Save(out); });
}

void AssetMap::Save(std::ostream& stream) const
{
    const bool smpte = standard == DcpStandard::Smpte;
    // The default namespace follows standard, so a map loaded as Interop is saved as Interop.
    XmlDocumentWriter writer("AssetMap", smpte ? XmlNamespaces::SMPTE_ASSETMAP : XmlNamespaces::INTEROP_ASSETMAP);
    DOMElement* root = writer.Root();

    Utils::AppendTextElement(root, "Id", id.ToUrn());
    if (annotationText) {
        UserTextXml::Append(root, "AnnotationText", standard, *annotationText);
    }
    const std::string count = StringUtils::FormatString("%d", volumeCount);
    const std::string date = issueDate.GetIso8601String(false);
    // The two standards order the header differently: SMPTE puts Creator before VolumeCount,
    // Interop puts Issuer and then Creator after IssueDate.
    if (smpte) {
        UserTextXml::Append(root, "Creator", standard, creator);
        Utils::AppendTextElement(root, "VolumeCount", count);
        Utils::AppendTextElement(root, "IssueDate", date);
        UserTextXml::Append(root, "Issuer", standard, issuer);
    } else {
        Utils::AppendTextElement(root, "VolumeCount", count);
        Utils::AppendTextElement(root, "IssueDate", date);
        UserTextXml::Append(root, "Issuer", standard, issuer);
        UserTextXml::Append(root, "Creator", standard, creator);
    }

    DOMElement* assetList = Utils::AppendElement(root, "AssetList");
    for (const Asset& asset : assets) {
        DOMElement* assetElement = Utils::AppendElement(assetList, "Asset");
        Utils::AppendTextElement(assetElement, "Id", asset.id.ToUrn());
        if (asset.annotationText) {
            UserTextXml::Append(assetElement, "AnnotationText", standard, *asset.annotationText);
        }
        // An unset flag and false both omit the element; true writes "true" under SMPTE and an
        // empty element under Interop, the two forms _Parse reads.
        if (asset.packingList.value_or(false)) {
            if (smpte) {
                Utils::AppendTextElement(assetElement, "PackingList", "true");
            } else {
                Utils::AppendElement(assetElement, "PackingList");
            }
        }
        DOMElement* chunkList = Utils::AppendElement(assetElement, "ChunkList");
        for (const Chunk& chunk : asset.chunks) {
            DOMElement* chunkElement = Utils::AppendElement(chunkList, "Chunk");
            Utils::AppendTextElement(chunkElement, "Path", chunk.path);
            if (chunk.volumeIndex) {
                // unsigned long has at least 32 bits, enough for any value ParseUnsigned32
                // accepts; Offset and Length use unsigned long long for their 64 bits.
                Utils::AppendTextElement(chunkElement, "VolumeIndex", StringUtils::FormatString("%lu", static_cast<unsigned long>(*chunk.volumeIndex)));
            }
            if (chunk.offset) {
                Utils::AppendTextElement(chunkElement, "Offset", StringUtils::FormatString("%llu", static_cast<unsigned long long>(*chunk.offset)));
            }
            if (chunk.length) {
                Utils::AppendTextElement(chunkElement, "Length", StringUtils::FormatString("%llu", static_cast<unsigned long long>(*chunk.length)));
            }
        }
    }
    // Nothing reaches the stream before this call; Write indents the finished tree and emits it as
    // UTF-8.
    writer.Write(stream);
}

AssetMap::Asset& AssetMap::GetAsset(const CppUtils::Uuid& assetId)
{
    // Returns the first asset with this id; the text is what ListLookup reports when none matches.
    return ListLookup::First(assets, &Asset::id, assetId, "The given asset Id not found in the asset list");
}

void AssetMap::RemoveAsset(const CppUtils::Uuid& assetId)
{
    ListLookup::RemoveFirst(assets, &Asset::id, assetId, "The given asset Id not found in the asset list");
}

void AssetMap::Validate(std::vector<ValidationError>&) const
{
    // Always throws; errors is left untouched.
    throw CppUtils::NotImplementedException("Validation yet to be implemented");
}

} // namespace Orvane::LibDcp
