/*
 * Prepares offline XML checks in a private temporary directory. The constructor copies the shared
 * .xsd files there and writes an XML catalog that maps the schemas' remote addresses to those
 * copies. It also splits the fixture certificate chain into one PEM file per certificate.
 * ValidateSchema runs xmllint and VerifySignature runs xmlsec1, both through RunCommand, and both
 * depend on those files. The destructor removes the whole directory.
 */
#include "XmlOracles.h"

#include "TestPaths.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace Orvane::Test {

namespace fs = std::filesystem;

namespace {
std::string _MakeTempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvane-oracle-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in the buffer itself, so the returned string is the
    // created directory's path.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}
} // namespace

XmlOracles::XmlOracles() : _dir(_MakeTempDir()) {
    // Only files ending in .xsd are copied. ValidateSchema's schemaFile must name one of them.
    for (const auto& entry : fs::directory_iterator(SharedPath("schemas"))) {
        if (entry.path().extension() == ".xsd") {
            fs::copy_file(entry.path(), _dir + "/" + entry.path().filename().string());
        }
    }
    // The KDM schema imports the ETM schema under its original name.
    fs::copy_file(_dir + "/ETM-430-3-2008.xsd", _dir + "/SMPTE-430-3-2008-ETM.xsd");
    // This empty file stands in for the XMLSchema DTD through the catalog's system entry below, so
    // nothing is fetched.
    std::ofstream(_dir + "/empty.dtd").close();
    std::ofstream catalog(_dir + "/catalog.xml");
    // Each call writes one uri entry that redirects a remote schema address to the local file of
    // the given name.
    auto map = [&](const std::string& from, const std::string& file) {
        catalog << "  <uri name=\"" << from << "\" uri=\"file://" << _dir << "/" << file << "\"/>\n";
    };
    catalog << "<?xml version=\"1.0\"?>\n<catalog xmlns=\"urn:oasis:names:tc:entity:xmlns:xml:catalog\">\n";
    map("http://www.w3.org/TR/2002/REC-xmldsig-core-20020212/xmldsig-core-schema.xsd", "xmldsig-core-schema.xsd");
    map("http://www.w3.org/TR/2002/REC-xmlenc-core-20021210/xenc-schema.xsd", "xenc-schema.xsd");
    map("http://www.w3.org/2001/03/xml.xsd", "xml.xsd");
    map("http://www.digicine.com/PROTO-ASDCP-CPL-20040511.xsd", "PROTO-ASDCP-CPL-20040511.xsd");
    map("http://www.digicine.com/schemas/437-Y/2007/Main-Stereo-Picture-CPL.xsd", "Main-Stereo-Picture-CPL.xsd");
    catalog << "  <system systemId=\"http://www.w3.org/2001/XMLSchema.dtd\" uri=\"file://" << _dir << "/empty.dtd\"/>\n";
    catalog << "</catalog>\n";
    catalog.close();

    // Root and intermediate of the signing chain, for xmlsec1's chain check.
    std::ifstream chain(SharedPath("fixtures/certs/chain.pem"));
    std::string line;
    int index = 0;
    std::ofstream out;
    // Each line starting with "-----BEGIN" closes the current file and opens the next one. The
    // certificates therefore land in chain-0.pem, chain-1.pem and so on, in file order.
    while (std::getline(chain, line)) {
        if (line.rfind("-----BEGIN", 0) == 0) {
            out.close();
            out.open(_dir + "/chain-" + std::to_string(index++) + ".pem");
        }
        out << line << "\n";
    }
}

XmlOracles::~XmlOracles() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(_dir, ignored);
}

int XmlOracles::ValidateSchema(const std::string& xmlPath, const std::string& schemaFile, std::string* output) const {
    // XML_CATALOG_FILES is set only for this command. With --nonet, the catalog's local copies are
    // the only way imported schemas resolve.
    return RunCommand("XML_CATALOG_FILES=" + ShellQuote(_dir + "/catalog.xml") + " xmllint --nonet --noout --schema " +
                      ShellQuote(_dir + "/" + schemaFile) + " " + ShellQuote(xmlPath), output);
}

// Only chain-0 is trusted. chain-1 is offered as untrusted, so xmlsec1 must link the signer up to
// the first certificate.
int XmlOracles::VerifySignature(const std::string& xmlPath, bool kdm, std::string* output) const {
    // chain.pem lists root, intermediate, leaf.
    std::string command = "xmlsec1 --verify --enabled-key-data x509 --trusted-pem " + ShellQuote(_dir + "/chain-0.pem") +
                          " --untrusted-pem " + ShellQuote(_dir + "/chain-1.pem");
    if (kdm) {
        // KDM signatures reference these two elements by their Id attribute. Without these options
        // xmlsec1 cannot resolve the references.
        command += " --id-attr:Id http://www.smpte-ra.org/schemas/430-3/2006/ETM:AuthenticatedPublic"
                   " --id-attr:Id http://www.smpte-ra.org/schemas/430-3/2006/ETM:AuthenticatedPrivate";
    }
    return RunCommand(command + " " + ShellQuote(xmlPath), output);
}

} // namespace Orvane::Test
