#pragma once

namespace Orvane::LibDcp {

// Makes sure the XML and XML-security libraries are initialised before the library's first parse or
// write. Both keep a reference count, so this adds to whatever the application did and never terminates.
void EnsureXmlLibrariesInitialised();

} // namespace Orvane::LibDcp
