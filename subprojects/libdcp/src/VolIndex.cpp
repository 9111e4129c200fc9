/*
 * Loads and saves the volume index document, whose Index element carries the volume number, in
 * either the SMPTE or the Interop namespace. Both Load overloads read the bytes and hand them to
 * _Parse, which sets standard and index. Both Save overloads end in the stream Save, which checks
 * the range and writes.
 */
#include <LibDcp/VolIndex.h>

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

#include <LibDcp/DocumentFile.h>


using namespace xercesc;
using Orvane::CppUtils::StringUtils;

namespace Orvane::LibDcp {

const char* const ELEMENT_NAME_VOLUME_INDEX = "VolumeIndex";
const char* const ELEMENT_NAME_INDEX = "Index";

namespace {

const XmlDocumentParser::Texts TEXTS{ELEMENT_NAME_VOLUME_INDEX, "VolumeIndex",
                                     "An error occurred during volumeindex parsing : %s",
                                     "A DOM error occurred during volumeindex parsing : %s"};
// The largest index the four-digit Index text holds.
constexpr std::int32_t MAX_INDEX = 9999;

} // namespace

void VolIndex::Load(const std::string& path)
{
    DocumentFile::Load(path, "Failed to open VolumeIndex XML file : %s",
                       [this](const std::vector<std::uint8_t>& bytes) { _Parse(bytes); });
}

void VolIndex::Load(std::istream& stream)
{
    _Parse(DocumentSize::ReadStream(stream, "VolumeIndex"));
}

void VolIndex::_Parse(const std::vector<std::uint8_t>& bytes)
{
    XmlDocumentParser parser(bytes, TEXTS);
    const DOMDocument* document = parser.ParseWellFormed(XmlDocumentParser::FailureKind::XmlParsing);
    const DOMElement* root = document ? document->getDocumentElement() : nullptr;
    if (!root) {
        throw CppUtils::OrvaneException("VolumeIndex document element not found");
    }
    // A root without any namespace is simply not the SMPTE one.
    standard = Utils::GetNamespaceUri(root) == XmlNamespaces::SMPTE_ASSETMAP ? DcpStandard::Smpte : DcpStandard::Interop;
    // Only the first Index child is read; a missing Index throws NotFoundException and a missing
    // text InvalidOperationException.
    const DOMElement* indexElement = Utils::GetRequiredChildElement(root, ELEMENT_NAME_INDEX);
    const std::string text = Utils::GetRequiredElementText(indexElement);
    // Values beyond int32 are rethrown with the document label, element name and text; malformed
    // text propagates as InvalidOperationException. The 0 to 9999 range is not checked here, so
    // "12345" loads but fails on Save.
    try {
        index = Utils::ParseInt(text);
    } catch (const CppUtils::OutOfRangeException&) {
        ExceptionUtils::ThrowOutOfRange(TEXTS.label, ELEMENT_NAME_INDEX, text);
    }
}

void VolIndex::Save(const std::string& path) const
{
    PendingFile::Save(path, "Failed to save VolumeIndex XML : %s", [this](std::ostream& out) { Save(out); });
}

void VolIndex::Save(std::ostream& stream) const
{
    // Checked here so that both Save overloads refuse an index the parser may have accepted.
    if (index < 0 || index > MAX_INDEX) {
        throw CppUtils::OutOfRangeException(StringUtils::FormatString("VolumeIndex Index %d is outside 0 to 9999", index));
    }
    const bool smpte = standard == DcpStandard::Smpte;
    // Interop is written in its own volindex namespace, while SMPTE uses the same assetmap
    // namespace that _Parse tests for.
    XmlDocumentWriter writer(ELEMENT_NAME_VOLUME_INDEX, smpte ? XmlNamespaces::SMPTE_ASSETMAP : XmlNamespaces::INTEROP_VOLINDEX);
    // %d writes no leading zeros: index 7 becomes "7".
    Utils::AppendTextElement(writer.Root(), ELEMENT_NAME_INDEX, StringUtils::FormatString("%d", index));
    writer.Write(stream);
}

void VolIndex::Validate(std::vector<ValidationError>&) const
{
    throw CppUtils::NotImplementedException("Validation yet to be implemented.");
}

} // namespace Orvane::LibDcp
