#pragma once

#include <xercesc/dom/DOMElement.hpp>

#include <LibDcp/DcpStandard.h>
#include <LibDcp/Reel.h>

namespace Orvane::LibDcp::ReelReader {

// Fills the reel's assets from its AssetList, as the validating parse gives it. Elements of other names become
// the reel's carried elements, in place but without their text; the first failure ends the read.
void ReadAssetList(const xercesc::DOMElement* assetList, DcpStandard standard, Reel& reel);

// Gives the reel's carried elements their text from the same AssetList as a parse without schemas gives it:
// there text and attribute values stand as written, where the validating parse hands out the values its
// schemas normalise (whitespace collapsed in an XML-DSig certificate, for one). Matched by order.
void ReadCarriedElements(const xercesc::DOMElement* assetList, Reel& reel);

} // namespace Orvane::LibDcp::ReelReader
