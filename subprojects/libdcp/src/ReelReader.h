#pragma once

#include <xercesc/dom/DOMElement.hpp>

#include <LibDcp/DcpStandard.h>
#include <LibDcp/Reel.h>

namespace Orvane::LibDcp::ReelReader {

// Fills the reel's assets from its AssetList. Elements of other names are kept as the reel's carried elements;
// the first failure ends the read.
void ReadAssetList(const xercesc::DOMElement* assetList, DcpStandard standard, Reel& reel);

} // namespace Orvane::LibDcp::ReelReader
