#include <LibDcp/EmbeddedSchemas.h>

namespace Orvane::LibDcp {

// Written at build time from the schema texts (schemas.cmake).
extern const EmbeddedSchemas::Schema EMBEDDED_SCHEMA_TABLE[];
extern const std::size_t EMBEDDED_SCHEMA_COUNT;

namespace {

// The last path segment: imports name schemas by URL or relative folder.
std::string _LastSegment(const std::string& location)
{
    const std::size_t slash = location.find_last_of('/');
    return slash == std::string::npos ? location : location.substr(slash + 1);
}

} // namespace

const std::vector<EmbeddedSchemas::Schema>& EmbeddedSchemas::All()
{
    static const std::vector<Schema> all(EMBEDDED_SCHEMA_TABLE, EMBEDDED_SCHEMA_TABLE + EMBEDDED_SCHEMA_COUNT);
    return all;
}

const EmbeddedSchemas::Schema* EmbeddedSchemas::Find(const std::string& location)
{
    std::string name = _LastSegment(location);
    // The KDM schema imports the extra-theatre message schema under its published file name.
    if (name == "SMPTE-430-3-2008-ETM.xsd") {
        name = "ETM-430-3-2008.xsd";
    }
    for (const Schema& schema : All()) {
        if (name == schema.fileName) {
            return &schema;
        }
    }
    return nullptr;
}

} // namespace Orvane::LibDcp
