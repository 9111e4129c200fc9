#pragma once

#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/InputSource.hpp>

namespace Orvane::LibDcp {

// Serves the compiled schemas by the last segment of the requested location, and an empty text for the
// DTDs that the W3C schemas name in their DOCTYPE. Anything else (entities, unknown schemas) is refused with a null source; since every parser has default
// entity resolution switched off, the parser then opens nothing: never a file, never the network.
class SchemaEntityResolver : public xercesc::EntityResolver {
public:
    xercesc::InputSource* resolveEntity(const XMLCh* const publicId, const XMLCh* const systemId) override;

    // The one resolver of the process.
    static SchemaEntityResolver& Instance();
};

} // namespace Orvane::LibDcp
