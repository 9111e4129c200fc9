#pragma once

#include <map>
#include <string>
#include <vector>

namespace Orvane::Test {

// A writable copy of a shared fixture package ("smpte-plain", "interop-signed", ...) in the folder.
void CopyPackage(const std::string& fixture, const std::string& folder);

// The Interop fixture package (unsigned) with an Interop subtitle, its font and its image in the subfolder
// "sub/", played by the CPL's reel.
void MakeInteropSubtitlePackage(const std::string& folder);

// Every file below the folder (relative path -> bytes), folders included as entries ending in "/".
std::map<std::string, std::string> ReadTree(const std::string& folder);

// The ERROR entries that ../shared/tools/dcp-check reports for the package, as "check: message" texts,
// leaving out the facts of the shared fixtures that its README lists. With a KDM and the recipient's key
// the checker also decrypts and checks the essence.
std::vector<std::string> DcpCheckErrors(const std::string& folder, const std::string& kdmPath = "",
                                        const std::string& keyPath = "");

} // namespace Orvane::Test
