/*
 * Checks written CPLs with outside tools. CplSchemas copies the shared XSDs into its folder and
 * adds a catalog that maps remote schema locations to those copies. It also adds one wrapper
 * schema per family that imports its namespaces, and validates with xmllint without network
 * access. Two embedded Python scripts, run through python3, list each reel's AssetList elements in
 * canonical form and list prefixed attribute values with the namespace they resolve to.
 * ExpectSameAssetLists compares two CPLs' lists with gtest expectations.
 */
#include "CplXmlOracle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;

namespace Orvane::Test {

namespace {

std::string _Wrapper(const std::vector<std::pair<std::string, std::string>>& imports)
{
    // The wrapper only imports, so xmllint validates against all the imported schemas together.
    std::string text = "<?xml version=\"1.0\"?>\n<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n";
    for (const auto& [ns, location] : imports) {
        text += "<xs:import namespace=\"" + ns + "\" schemaLocation=\"" + location + "\"/>\n";
    }
    return text + "</xs:schema>\n";
}

// Prints "Reel" for each reel, then one line per AssetList element: its expanded name, a tab and its
// canonical form with line breaks escaped.
const char* const ASSET_LIST_SCRIPT = R"(import sys
import xml.etree.ElementTree as ET
def local(tag):
    return tag.rsplit('}', 1)[-1] if isinstance(tag, str) else ''
def children(node, name):
    return [child for child in node if local(child.tag) == name]
parser = ET.XMLParser(target=ET.TreeBuilder(insert_comments=True, insert_pis=True))
root = ET.parse(sys.argv[1], parser).getroot()
for reels in children(root, 'ReelList'):
    for reel in children(reels, 'Reel'):
        print('Reel')
        for assets in children(reel, 'AssetList'):
            for element in assets:
                if not isinstance(element.tag, str):
                    continue
                element.tail = None
                canonical = ET.canonicalize(ET.tostring(element, encoding='unicode'), with_comments=True)
                print(element.tag + '\t' + canonical.encode('unicode_escape').decode('ascii'))
)";

// Prints one line per prefixed attribute value inside an AssetList (see PrefixedAttributeValues).
const char* const PREFIXED_VALUES_SCRIPT = R"(import re, sys
import xml.parsers.expat
qname = re.compile(r'^([A-Za-z_][\w.-]*):[A-Za-z_][\w.-]*$')
def expanded(name):
    return '{' + name if '}' in name else name
parser = xml.parsers.expat.ParserCreate(namespace_separator='}')
scopes = [{}]
declared = {}
depth = [0]
def declare(prefix, uri):
    declared[prefix or ''] = uri or ''
def start(name, attributes):
    scope = dict(scopes[-1])
    scope.update(declared)
    declared.clear()
    scopes.append(scope)
    if depth[0] or name.rsplit('}', 1)[-1] == 'AssetList':
        depth[0] += 1
    if depth[0] > 1:
        for attribute, value in attributes.items():
            match = qname.match(value)
            if match:
                uri = scope.get(match.group(1), '(unbound)')
                print(expanded(name) + ' ' + expanded(attribute) + '=' + value + ' -> ' + uri)
def end(name):
    scopes.pop()
    if depth[0]:
        depth[0] -= 1
parser.StartNamespaceDeclHandler = declare
parser.StartElementHandler = start
parser.EndElementHandler = end
with open(sys.argv[1], 'rb') as document:
    parser.ParseFile(document)
)";

// The lines a Python script prints for the file; a failed run fails the test.
std::vector<std::string> _ScriptLines(const char* script, const std::string& path)
{
    std::string output;
    // The script runs with -c and gets the CPL path as its first argument.
    const int status = RunCommand("python3 -c " + ShellQuote(script) + " " + ShellQuote(path), &output);
    // EXPECT rather than ASSERT, so the test goes on and the caller still gets whatever lines were
    // printed.
    EXPECT_EQ(0, status) << output;
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace

CplSchemas::CplSchemas()
{
    // Only .xsd files are copied; the folder gets the catalog and wrappers written below.
    for (const auto& entry : fs::directory_iterator(SharedPath("schemas"))) {
        if (entry.path().extension() == ".xsd") {
            fs::copy_file(entry.path(), _folder / entry.path().filename().string());
        }
    }
    // With --nonet, imports that name remote locations can load only through these mappings to the
    // local copies.
    _Write("catalog.xml",
           "<?xml version=\"1.0\"?>\n<catalog xmlns=\"urn:oasis:names:tc:entity:xmlns:xml:catalog\">\n"
           "<uri name=\"http://www.w3.org/TR/2002/REC-xmldsig-core-20020212/xmldsig-core-schema.xsd\" "
           "uri=\"xmldsig-core-schema.xsd\"/>\n"
           "<uri name=\"http://www.w3.org/2001/03/xml.xsd\" uri=\"xml.xsd\"/>\n"
           "<uri name=\"http://www.digicine.com/PROTO-ASDCP-CPL-20040511.xsd\" uri=\"PROTO-ASDCP-CPL-20040511.xsd\"/>\n"
           "<uri name=\"http://www.digicine.com/schemas/437-Y/2007/Main-Stereo-Picture-CPL.xsd\" "
           "uri=\"Main-Stereo-Picture-CPL.xsd\"/>\n</catalog>\n");
    _Write("smpte-cpl.xsd", _Wrapper({{"http://www.smpte-ra.org/schemas/429-7/2006/CPL", "CPL-429-7-2006.xsd"},
                                      {"http://www.smpte-ra.org/schemas/429-10/2008/Main-Stereo-Picture-CPL",
                                       "Main-Stereo-Picture-CPL-429-10-2008.xsd"},
                                      {"http://www.smpte-ra.org/schemas/429-12/2008/TT", "TT-429-12-2008.xsd"},
                                      {"http://www.dolby.com/schemas/2012/AD", "Dolby-AD-2012.xsd"}}));
    _Write("interop-cpl.xsd",
           _Wrapper({{"http://www.digicine.com/PROTO-ASDCP-CPL-20040511#", "PROTO-ASDCP-CPL-20040511.xsd"},
                     {"http://www.digicine.com/schemas/437-Y/2007/Main-Stereo-Picture-CPL", "Main-Stereo-Picture-CPL.xsd"},
                     {"http://www.digicine.com/PROTO-ASDCP-CC-CPL-20070926#", "PROTO-ASDCP-CC-CPL-20070926.xsd"}}));
}

std::string CplSchemas::Validate(const std::string& path, bool smpte) const
{
    const std::string schema = _folder / (smpte ? "smpte-cpl.xsd" : "interop-cpl.xsd");
    // The catalog variable is set for this one command, where libxml2 reads it.
    const std::string command = "XML_CATALOG_FILES=" + ShellQuote(_folder / "catalog.xml") +
                                " xmllint --noout --nonet --schema " + ShellQuote(schema) + " " + ShellQuote(path);
    std::string output;
    // An empty string means the file is valid; otherwise xmllint's messages are returned.
    return RunCommand(command, &output) == 0 ? std::string() : output;
}

void CplSchemas::_Write(const std::string& name, const std::string& text) const
{
    // Binary mode writes the text byte for byte.
    std::ofstream(_folder / name, std::ios::binary) << text;
}

std::vector<std::vector<AssetListElement>> AssetListElements(const std::string& cplPath)
{
    std::vector<std::vector<AssetListElement>> reels;
    // The script prints "Reel" for each reel and then, for each AssetList element, its name, a tab
    // and its canonical form. Comments and processing instructions at that level are skipped. The
    // tail is cleared so following whitespace stays out of the form, and line breaks are escaped
    // so each element fits one line.
    for (const std::string& line : _ScriptLines(ASSET_LIST_SCRIPT, cplPath)) {
        const std::size_t tab = line.find('\t');
        // Checked first; an element line before any "Reel" falls through to the failure.
        if (line == "Reel") {
            reels.emplace_back();
        } else if (tab != std::string::npos && !reels.empty()) {
            reels.back().push_back({line.substr(0, tab), line.substr(tab + 1)});
        } else {
            ADD_FAILURE() << "unexpected line from the XML reader: " << line;
        }
    }
    return reels;
}

std::vector<std::string> PrefixedAttributeValues(const std::string& cplPath)
{
    // Lists values shaped like prefix:name on AssetList descendants (not the AssetList's own
    // attributes), each with the URI its prefix resolves to in scope, or "(unbound)". Declarations
    // are merged into a copy of the parent scope when each element starts.
    return _ScriptLines(PREFIXED_VALUES_SCRIPT, cplPath);
}

std::vector<std::size_t> ExpectSameAssetLists(const std::string& sourcePath, const std::string& writtenPath,
                                              const std::set<std::string>& unchanged)
{
    const auto source = AssetListElements(sourcePath);
    const auto written = AssetListElements(writtenPath);
    // A reel-count mismatch is reported, but the loop still runs over the source reels.
    EXPECT_EQ(source.size(), written.size());
    std::vector<std::size_t> counts;
    for (std::size_t reel = 0; reel < source.size(); ++reel) {
        SCOPED_TRACE("reel " + std::to_string(reel));
        counts.push_back(0);
        std::vector<std::string> sourceNames;
        std::vector<std::string> writtenNames;
        for (const AssetListElement& element : source[reel]) {
            sourceNames.push_back(element.name);
        }
        // A reel missing from the written file counts as empty.
        for (const AssetListElement& element : reel < written.size() ? written[reel] : std::vector<AssetListElement>()) {
            writtenNames.push_back(element.name);
        }
        EXPECT_EQ(sourceNames, writtenNames);
        for (std::size_t i = 0; i < source[reel].size(); ++i) {
            // Counts every element whose name is in `unchanged`, whether or not its tree matches.
            if (unchanged.count(source[reel][i].name) != 0) {
                ++counts.back();
                // Trees are compared where the names agree; elsewhere the names above tell what went wrong.
                if (sourceNames == writtenNames) {
                    // Indices line up only when the name lists are equal, which is why this
                    // comparison is guarded.
                    EXPECT_EQ(source[reel][i].canonical, written[reel][i].canonical) << source[reel][i].name;
                }
            }
        }
    }
    // The per-reel counts let a caller assert that the expected elements were present at all.
    return counts;
}

} // namespace Orvane::Test
