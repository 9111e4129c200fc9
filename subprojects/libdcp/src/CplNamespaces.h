/*
 * Namespace URIs that CPL roots and extension elements are compared against; each value is the
 * same text as its namesake in XmlNamespaces.
 */
#pragma once

namespace Orvane::LibDcp::CplNamespaces {

// Root namespaces of the two CPL forms.
inline constexpr const char* SMPTE_CPL = "http://www.smpte-ra.org/schemas/429-7/2006/CPL";
inline constexpr const char* INTEROP_CPL = "http://www.digicine.com/PROTO-ASDCP-CPL-20040511#";

// Extensions.
inline constexpr const char* SMPTE_STEREO_PICTURE = "http://www.smpte-ra.org/schemas/429-10/2008/Main-Stereo-Picture-CPL";
inline constexpr const char* INTEROP_STEREO_PICTURE = "http://www.digicine.com/schemas/437-Y/2007/Main-Stereo-Picture-CPL";
inline constexpr const char* INTEROP_CLOSED_CAPTION = "http://www.digicine.com/PROTO-ASDCP-CC-CPL-20070926#";
inline constexpr const char* SMPTE_TIMED_TEXT = "http://www.smpte-ra.org/schemas/429-12/2008/TT";
inline constexpr const char* DOLBY_AUX_DATA = "http://www.dolby.com/schemas/2012/AD";

} // namespace Orvane::LibDcp::CplNamespaces
