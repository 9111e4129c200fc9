#include "SchemaEntityResolver.h"

#include <LibDcp/EmbeddedSchemas.h>
#include <LibDcp/Utils.h>

#include <xercesc/framework/MemBufInputSource.hpp>

namespace Orvane::LibDcp {

namespace {
const XMLByte EMPTY_CONTENT[1] = {0};
const XMLCh EMPTY_ID[] = {0};
} // namespace

xercesc::InputSource* SchemaEntityResolver::resolveEntity(const XMLCh* const /*publicId*/, const XMLCh* const systemId)
{
    const std::string location = systemId ? Utils::ToUtf8(systemId) : std::string();
    if (const EmbeddedSchemas::Schema* schema = EmbeddedSchemas::Find(location)) {
        return new xercesc::MemBufInputSource(schema->data, schema->length, systemId, false);
    }
    return new xercesc::MemBufInputSource(EMPTY_CONTENT, 0, systemId ? systemId : EMPTY_ID, false);
}

SchemaEntityResolver& SchemaEntityResolver::Instance()
{
    static SchemaEntityResolver resolver;
    return resolver;
}

} // namespace Orvane::LibDcp
