#pragma once

#include <string>

namespace Orvane::Test {

// The marker as the previous version wrote it: without the identities of the private folders and the files,
// and without the marks of the work folder (which leaves the work folder beside the marker too) and the package.
void TakeIdentitiesOut(const std::string& marker);

} // namespace Orvane::Test
