/*
 * Runs the command-line tools xmllint and xmlsec1 as oracles for saved DCP documents. A single
 * SchemaFolder, built on first use, copies the shared schemas into a temporary folder and writes
 * an XML catalog so the schemas' import locations resolve to those local copies. XmllintValidates
 * points xmllint at that catalog and at one copied schema. Both functions capture the tool's
 * combined output and report success as a zero exit status.
 */
#include "XmlOracle.h"

#include <TestPaths.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

namespace Orvane::Test {

namespace {

// Import locations written in the published schemas, and the file each one stands for.
const char* const IMPORTS[][2] = {
    {"http://www.w3.org/TR/2002/REC-xmldsig-core-20020212/xmldsig-core-schema.xsd", "xmldsig-core-schema.xsd"},
    {"http://www.w3.org/TR/2002/REC-xmlenc-core-20021210/xenc-schema.xsd", "xenc-schema.xsd"},
    {"http://www.w3.org/2001/03/xml.xsd", "xml.xsd"},
    {"http://www.digicine.com/PROTO-ASDCP-CPL-20040511.xsd", "PROTO-ASDCP-CPL-20040511.xsd"},
    {"http://www.digicine.com/schemas/437-Y/2007/Main-Stereo-Picture-CPL.xsd", "Main-Stereo-Picture-CPL.xsd"},
};

// Built once per process by _Schemas; its folder and catalog path are reused by every validation.
struct SchemaFolder {
    TempDir dir;
    std::string catalog;

    SchemaFolder()
    {
        namespace fs = std::filesystem;
        for (const auto& entry : fs::directory_iterator(SharedPath("schemas"))) {
            fs::copy_file(entry.path(), fs::path(dir.Path()) / entry.path().filename());
        }
        // Makes the ETM schema reachable under a second file name as well.
        fs::copy_file(dir / "ETM-430-3-2008.xsd", dir / "SMPTE-430-3-2008-ETM.xsd");
        catalog = dir / "catalog.xml";
        std::ofstream out(catalog);
        out << "<?xml version=\"1.0\"?>\n<catalog xmlns=\"urn:oasis:names:tc:entity:xmlns:xml:catalog\">\n";
        for (const auto& import : IMPORTS) {
            const std::string local = "file://" + (dir / import[1]);
            // Each import gets both a system and a uri entry, so the location resolves whether it
            // is looked up as a system identifier or as a URI.
            out << "  <system systemId=\"" << import[0] << "\" uri=\"" << local << "\"/>\n";
            out << "  <uri name=\"" << import[0] << "\" uri=\"" << local << "\"/>\n";
        }
        out << "</catalog>\n";
    }
};

SchemaFolder& _Schemas()
{
    static std::unique_ptr<SchemaFolder> folder;
    static std::once_flag once;
    // call_once builds the folder exactly once even when validations start from several threads.
    std::call_once(once, [] { folder = std::make_unique<SchemaFolder>(); });
    return *folder;
}

} // namespace

bool XmllintValidates(const std::string& documentPath, const std::string& schemaFileName, std::string* output)
{
    SchemaFolder& schemas = _Schemas();
    // XML_CATALOG_FILES is set for this command only; --nonet keeps xmllint from fetching
    // anything, and 2>&1 brings its messages into output.
    const std::string command = "XML_CATALOG_FILES=" + ShellQuote(schemas.catalog) + " xmllint --noout --nonet --schema " +
                                ShellQuote(schemas.dir / schemaFileName) + " " + ShellQuote(documentPath) + " 2>&1";
    return RunCommand(command, output) == 0;
}

bool Xmlsec1Verifies(const std::string& documentPath, std::string* output)
{
    // --insecure skips checking the certificate chain, so the key is taken from the x509
    // certificate embedded in the signature.
    const std::string command = "xmlsec1 --verify --insecure --enabled-key-data x509 " + ShellQuote(documentPath) + " 2>&1";
    return RunCommand(command, output) == 0;
}

} // namespace Orvane::Test
