#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Orvane::LibDcp {

// The published schema texts compiled into the program, registered under their file names.
class EmbeddedSchemas {
public:
    struct Schema {
        const char* fileName;
        const std::uint8_t* data;
        std::size_t length;
    };

    // Every compiled schema, in the order in which they are compiled into the grammar pool
    // (a schema comes after the ones it imports without a location).
    static const std::vector<Schema>& All();
    // The schema registered under the file name (the last path segment of a location); null when none.
    static const Schema* Find(const std::string& fileName);
};

} // namespace Orvane::LibDcp
