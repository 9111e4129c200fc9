#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>

// CPL texts for tests of what the CPL model has no member for: the shared fixtures' CPLs edited as text,
// and elements of other namespaces to put in their AssetLists.
namespace Orvane::Test::CplTexts {

// An extension of another namespace: a comment, mixed content, prefixed attributes and a child in the CPL's
// own (default) namespace. Its prefix is declared on the root only (NOTES_DECLARATIONS), so it relies on the
// root for every namespace it uses.
extern const char* const NOTES;
extern const char* const NOTES_DECLARATIONS;
// Its expanded name.
extern const char* const NOTES_NAME;

// The SMPTE ST 429-16 composition metadata of the shared SMPTE fixture (smpte-plain), with its MCA
// sub-descriptors: it declares its own prefixes and relies on the root for the CPL namespace.
std::string FixtureCompositionMetadata();
extern const char* const COMPOSITION_METADATA_NAME;

// Two elements of other namespaces for the end of an AssetList, with `between` (modelled assets) between them:
// in SMPTE the composition metadata and NOTES. An Interop AssetList admits only elements a known schema
// declares, so there an XML-DSig key name, then XML-DSig's open container holding both.
std::string CarriedElements(bool smpte, const std::string& metadata, const std::string& between = "");
// The expanded names of those two elements.
std::set<std::string> CarriedNames(bool smpte);

// XML-DSig's namespace declared with the prefix "dsig", as the fixtures declare it.
extern const char* const DSIG_DECLARATIONS;
// The enveloped signature of the shared Interop fixture's CPL (interop-signed), prefix "dsig": a real
// signature to carry in an AssetList.
std::string FixtureSignature();

// Cuts the first element that starts with `open` and ends with `close` out of the text; returns it.
std::string Cut(std::string& text, const std::string& open, const std::string& close);
// The CPL with the declarations (" xmlns:p=\"...\"" ...) added to its root element.
std::string WithRootDeclarations(std::string cpl, const std::string& declarations);
// The CPL with a copy of its first reel added after its last reel, every text of `replacements` replaced in
// the copy (its Id and its assets' Ids and hashes).
std::string WithCopyOfFirstReel(std::string cpl, const std::map<std::string, std::string>& replacements);
// The CPL with `elements` at the end of the AssetList of the reel (0 is the first).
std::string WithAtEndOfAssetList(std::string cpl, std::size_t reel, const std::string& elements);

} // namespace Orvane::Test::CplTexts
