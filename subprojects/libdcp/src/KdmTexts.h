#pragma once

// Namespaces, algorithm identifiers and scopes of key delivery messages.
namespace Orvane::LibDcp::KdmTexts {

// SMPTE ST 430-3 extra-theatre message (root of an SMPTE KDM).
inline constexpr const char* ETM_NAMESPACE = "http://www.smpte-ra.org/schemas/430-3/2006/ETM";
// SMPTE ST 430-1 KDM data (KDMRequiredExtensions).
inline constexpr const char* SMPTE_KDM_NAMESPACE = "http://www.smpte-ra.org/schemas/430-1/2006/KDM";
// Interop KDM; also its MessageType.
inline constexpr const char* INTEROP_KDM_NAMESPACE = "http://www.digicine.com/PROTO-ASDCP-KDM-20040311#";
inline constexpr const char* XMLDSIG_NAMESPACE = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr const char* XMLENC_NAMESPACE = "http://www.w3.org/2001/04/xmlenc#";
// RSA-OAEP with MGF1 and SHA-1, the only key-block encryption of D-Cinema KDMs.
inline constexpr const char* RSA_OAEP_ALGORITHM = "http://www.w3.org/2001/04/xmlenc#rsa-oaep-mgf1p";
// SMPTE MessageType, also the scope of the ST 430-1 key types.
inline constexpr const char* SMPTE_MESSAGE_TYPE = "http://www.smpte-ra.org/430-1/2006/KDM#kdm-key-type";
// Scope of the MDEK key type of Dolby's CP850 KDM extension.
inline constexpr const char* DOLBY_KEY_TYPE_SCOPE = "http://www.dolby.com/cp850/2012/KDM#kdm-key-type";

} // namespace Orvane::LibDcp::KdmTexts
