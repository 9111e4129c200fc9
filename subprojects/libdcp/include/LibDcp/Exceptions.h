#pragma once

#include <CppUtils/OrvaneException.h>

namespace Orvane::LibDcp {

// The XML parser collected errors (text that is not well-formed XML, a document the schemas reject), or the
// library's own checks of the parsed document refused it: elements nested too deep, a number beyond its
// field, an id listed twice.
ORVANE_DECLARE_EXCEPTION(SchemaValidationFailureException);
// The XML parser itself threw while reading a document.
ORVANE_DECLARE_EXCEPTION(XmlParsingFailureException);
// A document names a signer and its signature is missing, cannot be processed or does not verify.
ORVANE_DECLARE_EXCEPTION(SignatureFailureException);

namespace ExceptionInfoKey {
// Detail under which a loader records the path of the file that failed.
extern const char* const FilePath;
// Detail under which the CPL reader records, as the source writes it, the element whose contents it could not
// read: an asset of a reel's AssetList, or the CompositionPlaylist itself.
extern const char* const ElementName;
} // namespace ExceptionInfoKey

} // namespace Orvane::LibDcp
