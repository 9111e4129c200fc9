#pragma once

#include <string>

namespace Orvane::LibDcp {

// Element of the list that every document's Validate would fill; Validate is not provided yet.
struct ValidationError {
    std::string message;
};

} // namespace Orvane::LibDcp
