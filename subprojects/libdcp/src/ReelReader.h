#pragma once

#include <xercesc/dom/DOMElement.hpp>

#include <LibDcp/DcpStandard.h>
#include <LibDcp/Reel.h>

namespace Orvane::LibDcp::ReelReader {

// Fills the reel's assets from its AssetList, as the validating parse gives it. An element is read as an asset
// only under an asset's name in the namespace the standards give that asset; every other element becomes one of
// the reel's carried elements, in place but without its text. The first failure ends the read, with the
// asset's element named under ExceptionInfoKey::ElementName.
void ReadAssetList(const xercesc::DOMElement* assetList, DcpStandard standard, Reel& reel);

// Gives the reel's carried elements their text from the same AssetList as a parse without schemas gives it:
// there text and attribute values stand as written, where the validating parse hands out the values its
// schemas normalise (whitespace collapsed in an XML-DSig certificate, for one). Matched by order.
void ReadCarriedElements(const xercesc::DOMElement* assetList, DcpStandard standard, Reel& reel);

} // namespace Orvane::LibDcp::ReelReader
