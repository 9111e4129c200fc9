#pragma once

#include <string>

namespace Orvane::Test {

// The marker as the first versions wrote it: without the identities of the private folders and the files,
// and without the marks of the work folder (which leaves the work folder beside the marker too), of the
// originals' folder and of the package.
void TakeIdentitiesOut(const std::string& marker);
// The marker as the version before wrote it: everything but the mark of the originals' folder, which goes from
// that folder too.
void TakeOriginalsMarkOut(const std::string& marker);

} // namespace Orvane::Test
