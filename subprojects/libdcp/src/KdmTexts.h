#pragma once

// Algorithm identifiers and scopes of key delivery messages (their namespaces are in XmlNamespaces.h).
namespace Orvane::LibDcp::KdmTexts {

// RSA-OAEP with MGF1 and SHA-1, the only key-block encryption of D-Cinema KDMs.
inline constexpr const char* RSA_OAEP_ALGORITHM = "http://www.w3.org/2001/04/xmlenc#rsa-oaep-mgf1p";
// SMPTE MessageType, also the scope of the ST 430-1 key types.
inline constexpr const char* SMPTE_MESSAGE_TYPE = "http://www.smpte-ra.org/430-1/2006/KDM#kdm-key-type";
// Scope of the MDEK key type of Dolby's CP850 KDM extension.
inline constexpr const char* DOLBY_KEY_TYPE_SCOPE = "http://www.dolby.com/cp850/2012/KDM#kdm-key-type";

} // namespace Orvane::LibDcp::KdmTexts
