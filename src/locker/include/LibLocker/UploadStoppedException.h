#pragma once

#include <stdexcept>
#include <string>

namespace Orvane::LibLocker {

// The status function asked the upload to stop. Not an OrvaneException: the job engine catches it by type.
class UploadStoppedException : public std::runtime_error {
public:
    explicit UploadStoppedException(const std::string& message) : std::runtime_error(message) {}
};

} // namespace Orvane::LibLocker
