#include "SchemaEntityResolver.h"

#include <LibDcp/EmbeddedSchemas.h>
#include <LibDcp/Utils.h>

#include <xercesc/framework/MemBufInputSource.hpp>

namespace Orvane::LibDcp {

xercesc::InputSource* SchemaEntityResolver::resolveEntity(const XMLCh* const /*publicId*/, const XMLCh* const systemId)
{
    const std::string location = systemId ? Utils::ToUtf8(systemId) : std::string();
    if (const EmbeddedSchemas::Schema* schema = EmbeddedSchemas::Find(location)) {
        return new xercesc::MemBufInputSource(schema->data, schema->length, systemId, false);
    }
    // The W3C schemas name the XML Schema DTD in their DOCTYPE; an empty external subset stands in for it.
    if (location.size() > 4 && location.compare(location.size() - 4, 4, ".dtd") == 0) {
        static const XMLByte EMPTY[1] = {0};
        return new xercesc::MemBufInputSource(EMPTY, 0, systemId, false);
    }
    // Default resolution is switched off on every parser, so nothing else is opened.
    return nullptr;
}

SchemaEntityResolver& SchemaEntityResolver::Instance()
{
    static SchemaEntityResolver resolver;
    return resolver;
}

} // namespace Orvane::LibDcp
