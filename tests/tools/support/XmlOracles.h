#pragma once

#include <string>

namespace Orvane::Test {

// Independent checks of signed documents with tools we did not write.
class XmlOracles {
public:
    XmlOracles();   // prepares a private copy of the schemas with a catalog for offline use
    ~XmlOracles();

    // xmllint --schema with one of the shared schema files (e.g. "CPL-429-7-2006.xsd"); returns the exit code.
    int ValidateSchema(const std::string& xmlPath, const std::string& schemaFile, std::string* output = nullptr) const;
    // xmlsec1 --verify, checking the chain up to the fixtures' root; for a KDM with the ETM Id attributes.
    int VerifySignature(const std::string& xmlPath, bool kdm, std::string* output = nullptr) const;

private:
    std::string _dir;
};

} // namespace Orvane::Test
