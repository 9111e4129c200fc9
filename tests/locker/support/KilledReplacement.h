#pragma once

#include <CppUtils/Uuid.h>

#include <functional>
#include <string>

namespace Orvane::Test {

// An in-place replacement of the package in a child process killed (SIGKILL) once fill has put the new files in
// its work folder: right there (while encrypting) when killPhase is empty, else at the commit's first move of that
// phase ("aside" or "in"), or, with "remove", once the commit has completed, as its end removes the first original.
void KillReplacement(const std::string& source, const CppUtils::Uuid& jobId, const std::string& token,
                     const std::function<void(const std::string& work)>& fill, const std::string& killPhase);

} // namespace Orvane::Test
