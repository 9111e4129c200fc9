#pragma once

namespace Orvane::LibDcp::XmlNamespaces {

inline constexpr const char* SMPTE_ASSETMAP = "http://www.smpte-ra.org/schemas/429-9/2007/AM";
inline constexpr const char* INTEROP_ASSETMAP = "http://www.digicine.com/PROTO-ASDCP-AM-20040311#";
inline constexpr const char* INTEROP_VOLINDEX = "http://www.digicine.com/PROTO-ASDCP-VL-20040311#";
inline constexpr const char* SMPTE_PKL = "http://www.smpte-ra.org/schemas/429-8/2007/PKL";
inline constexpr const char* INTEROP_PKL = "http://www.digicine.com/PROTO-ASDCP-PKL-20040311#";
inline constexpr const char* XMLDSIG = "http://www.w3.org/2000/09/xmldsig#";

} // namespace Orvane::LibDcp::XmlNamespaces
