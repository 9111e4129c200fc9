#pragma once

#include <LibDcp/DcpStandard.h>
#include <LibDcp/ValidationError.h>

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace Orvane::LibDcp {

extern const char* const ELEMENT_NAME_VOLUME_INDEX; // "VolumeIndex"
extern const char* const ELEMENT_NAME_INDEX;        // "Index"

// The VOLINDEX of a package: which volume of a delivery the folder is. Read without schema validation.
class VolIndex {
public:
    std::int32_t index = 0;
    DcpStandard standard = DcpStandard::Smpte;

    void Load(const std::string& path);
    void Load(std::istream& stream);
    // Writes index values 0 to 9999; others throw OutOfRangeException.
    void Save(const std::string& path) const;
    void Save(std::ostream& stream) const;

    // Not provided: always throws NotImplementedException.
    void Validate(std::vector<ValidationError>& errors) const;

private:
    void _Parse(const std::vector<std::uint8_t>& bytes);
};

} // namespace Orvane::LibDcp
