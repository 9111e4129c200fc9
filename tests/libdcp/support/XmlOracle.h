#pragma once

#include <string>

namespace Orvane::Test {

// Validates a document with xmllint (--nonet) against one of the shared schemas. The schemas are copied to
// a private folder with a catalog that maps their import locations to the copies, so nothing is fetched.
// Returns true when xmllint accepts the document; output receives xmllint's messages.
bool XmllintValidates(const std::string& documentPath, const std::string& schemaFileName, std::string* output = nullptr);

// Verifies the enveloped signature of a CPL or PKL with xmlsec1 (key from the embedded certificate).
bool Xmlsec1Verifies(const std::string& documentPath, std::string* output = nullptr);

} // namespace Orvane::Test
