#pragma once

// Namespaces of the documents of a package and of the key delivery message.
namespace Orvane::LibDcp::XmlNamespaces {

// ASSETMAP and VOLINDEX (the SMPTE VOLINDEX shares the ASSETMAP namespace).
inline constexpr const char* SMPTE_ASSETMAP = "http://www.smpte-ra.org/schemas/429-9/2007/AM";
inline constexpr const char* INTEROP_ASSETMAP = "http://www.digicine.com/PROTO-ASDCP-AM-20040311#";
inline constexpr const char* INTEROP_VOLINDEX = "http://www.digicine.com/PROTO-ASDCP-VL-20040311#";

// Packing list.
inline constexpr const char* SMPTE_PKL = "http://www.smpte-ra.org/schemas/429-8/2007/PKL";
inline constexpr const char* INTEROP_PKL = "http://www.digicine.com/PROTO-ASDCP-PKL-20040311#";

// Composition playlist and its extensions.
inline constexpr const char* SMPTE_CPL = "http://www.smpte-ra.org/schemas/429-7/2006/CPL";
inline constexpr const char* INTEROP_CPL = "http://www.digicine.com/PROTO-ASDCP-CPL-20040511#";
inline constexpr const char* SMPTE_STEREO_PICTURE = "http://www.smpte-ra.org/schemas/429-10/2008/Main-Stereo-Picture-CPL";
inline constexpr const char* INTEROP_STEREO_PICTURE = "http://www.digicine.com/schemas/437-Y/2007/Main-Stereo-Picture-CPL";
inline constexpr const char* INTEROP_CLOSED_CAPTION = "http://www.digicine.com/PROTO-ASDCP-CC-CPL-20070926#";
inline constexpr const char* SMPTE_TIMED_TEXT = "http://www.smpte-ra.org/schemas/429-12/2008/TT";
inline constexpr const char* DOLBY_AUX_DATA = "http://www.dolby.com/schemas/2012/AD";

// Key delivery message: the SMPTE ST 430-3 extra-theatre message (root of an SMPTE KDM), the ST 430-1 KDM
// data (KDMRequiredExtensions) and the Interop KDM (also its MessageType).
inline constexpr const char* SMPTE_ETM = "http://www.smpte-ra.org/schemas/430-3/2006/ETM";
inline constexpr const char* SMPTE_KDM = "http://www.smpte-ra.org/schemas/430-1/2006/KDM";
inline constexpr const char* INTEROP_KDM = "http://www.digicine.com/PROTO-ASDCP-KDM-20040311#";

// Signatures and encrypted key blocks.
inline constexpr const char* XMLDSIG = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr const char* XMLENC = "http://www.w3.org/2001/04/xmlenc#";

} // namespace Orvane::LibDcp::XmlNamespaces
