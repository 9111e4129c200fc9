#pragma once

#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/InputSource.hpp>

namespace Orvane::LibDcp {

// Serves the compiled schemas by the last segment of the requested location. Anything else (DTDs named by
// the schemas, entities, unknown schemas) gets an empty in-memory source: the parser never falls back to a
// file or the network.
class SchemaEntityResolver : public xercesc::EntityResolver {
public:
    xercesc::InputSource* resolveEntity(const XMLCh* const publicId, const XMLCh* const systemId) override;

    // The one resolver of the process.
    static SchemaEntityResolver& Instance();
};

} // namespace Orvane::LibDcp
