#pragma once

#include "TestPaths.h"

#include <cstddef>
#include <set>
#include <string>
#include <vector>

// CPL documents as tools we did not write see them: xmllint against the published schemas, and Python's own
// XML parser for the elements of each reel's AssetList.
namespace Orvane::Test {

// Copies of the published schemas with a catalog for their web locations and one wrapper per CPL form that
// also pulls in the form's extensions, so that xmllint checks extension elements too and never goes online.
class CplSchemas {
public:
    CplSchemas();

    // xmllint's verdict on a CPL file in the SMPTE (smpte true) or Interop form; empty when it validates,
    // else its output.
    std::string Validate(const std::string& path, bool smpte) const;

private:
    void _Write(const std::string& name, const std::string& text) const;

    TempDir _folder;
};

// One element of an AssetList: its expanded name ("{namespace}local") and its canonical form (C14N 2.0 with
// comments, of the element alone), which two elements share when they are the same tree whatever prefixes
// they use and wherever their namespaces are declared.
struct AssetListElement {
    std::string name;
    std::string canonical;
};

// The elements of the AssetList of each reel, in document order (comments between them are left out).
std::vector<std::vector<AssetListElement>> AssetListElements(const std::string& cplPath);

// Each attribute value inside the AssetLists that is a prefixed name (a QName such as xsi:type="c:UserText"),
// in document order, as "{element} {attribute}=value -> namespace": the namespace its prefix is bound to
// where it stands, "(unbound)" when none is, as Python's own XML parser reads the declarations in scope.
std::vector<std::string> PrefixedAttributeValues(const std::string& cplPath);

// Expects the written CPL's reels to hold elements of the same names as the source's, in the same order, and
// each element with a name of `unchanged` to be the same tree in both. Returns how many of those each reel
// of the source holds.
std::vector<std::size_t> ExpectSameAssetLists(const std::string& sourcePath, const std::string& writtenPath,
                                              const std::set<std::string>& unchanged);

} // namespace Orvane::Test
