/*
 * Edits CPL XML as plain text for tests: it provides extension elements as constants, cuts
 * snippets out of the shared fixtures' CPLs, and inserts declarations, reels and elements by
 * string search. Every search goes through _Find, which throws when the text is absent. A fixture
 * that no longer matches therefore fails the test instead of being edited in the wrong place.
 */
#include "CplTexts.h"

#include "TestPaths.h"

#include <stdexcept>

namespace Orvane::Test::CplTexts {

const char* const NOTES =
    "<ext:ProjectionNotes ext:audience=\"projectionist\">\n"
    "          <!-- as the lab wrote them -->\n"
    "          <ext:Note xml:lang=\"fr\">Lampe à <ext:Em>pleine</ext:Em> puissance &amp; rideau</ext:Note>\n"
    "          <Id>urn:uuid:3f1c2a4e-7b5d-4c8e-9a0f-1b2c3d4e5f60</Id>\n"
    "        </ext:ProjectionNotes>";
const char* const NOTES_DECLARATIONS = " xmlns:ext=\"http://example.com/schemas/projection-notes\"";
const char* const NOTES_NAME = "{http://example.com/schemas/projection-notes}ProjectionNotes";
const char* const DSIG_DECLARATIONS = " xmlns:dsig=\"http://www.w3.org/2000/09/xmldsig#\"";
const char* const COMPOSITION_METADATA_NAME =
    "{http://www.smpte-ra.org/schemas/429-16/2014/CPL-Metadata}CompositionMetadataAsset";

namespace {

std::size_t _Find(const std::string& text, const std::string& what, std::size_t from = 0)
{
    const std::size_t at = text.find(what, from);
    if (at == std::string::npos) {
        throw std::runtime_error("CPL text not found: " + what);
    }
    return at;
}

} // namespace

std::string FixtureCompositionMetadata()
{
    // The file's text is only a local copy; Cut's removal from it is discarded.
    std::string text = ReadFileBytes(SharedPath("fixtures/dcp/smpte-plain/cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml"));
    return Cut(text, "<meta:CompositionMetadataAsset", "</meta:CompositionMetadataAsset>");
}

std::string FixtureSignature()
{
    std::string text = ReadFileBytes(SharedPath("fixtures/dcp/interop-signed/cpl_cbfd2bc0-21cf-4a8f-95d8-9cddcbe51296.xml"));
    return Cut(text, "<dsig:Signature>", "</dsig:Signature>");
}

std::string CarriedElements(bool smpte, const std::string& metadata, const std::string& between)
{
    if (smpte) {
        return metadata + between + NOTES;
    }
    // Interop puts a key name first, then `between`, then one Object holding the metadata and
    // NOTES.
    return "<dsig:KeyName>Lab key</dsig:KeyName>" + between + "<dsig:Object>" + metadata + NOTES + "</dsig:Object>";
}

std::set<std::string> CarriedNames(bool smpte)
{
    if (smpte) {
        return {NOTES_NAME, COMPOSITION_METADATA_NAME};
    }
    return {"{http://www.w3.org/2000/09/xmldsig#}KeyName", "{http://www.w3.org/2000/09/xmldsig#}Object"};
}

std::string Cut(std::string& text, const std::string& open, const std::string& close)
{
    const std::size_t begin = _Find(text, open);
    // The close is searched from the open, so the first one after it ends the element.
    const std::size_t end = _Find(text, close, begin) + close.size();
    const std::string element = text.substr(begin, end - begin);
    text.erase(begin, end - begin);
    return element;
}

std::string WithRootDeclarations(std::string cpl, const std::string& declarations)
{
    const std::size_t root = _Find(cpl, "<CompositionPlaylist");
    // Inserted just before the `>` of the root start tag, after its existing attributes.
    cpl.insert(_Find(cpl, ">", root), declarations);
    return cpl;
}

std::string WithCopyOfFirstReel(std::string cpl, const std::map<std::string, std::string>& replacements)
{
    const std::size_t begin = _Find(cpl, "<Reel>");
    // 7 is the length of "</Reel>", so the copy includes the closing tag.
    std::string reel = cpl.substr(begin, _Find(cpl, "</Reel>", begin) + 7 - begin);
    for (const auto& [from, to] : replacements) {
        // The search resumes after the inserted text, so a replacement that contains `from` is not
        // replaced again. Entries apply in the map's key order, each to the result of the previous
        // one.
        for (std::size_t at = reel.find(from); at != std::string::npos; at = reel.find(from, at + to.size())) {
            reel.replace(at, from.size(), to);
        }
    }
    // Inserted before the end of the ReelList, so the copy follows the last reel.
    cpl.insert(_Find(cpl, "</ReelList>"), reel);
    return cpl;
}

std::string WithAtEndOfAssetList(std::string cpl, std::size_t reel, const std::string& elements)
{
    std::size_t at = _Find(cpl, "</AssetList>");
    for (std::size_t skipped = 0; skipped < reel; ++skipped) {
        // Starting at at + 1 passes the current match: reel 2 skips two earlier ends.
        at = _Find(cpl, "</AssetList>", at + 1);
    }
    cpl.insert(at, elements);
    return cpl;
}

} // namespace Orvane::Test::CplTexts
