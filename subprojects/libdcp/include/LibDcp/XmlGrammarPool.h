#pragma once

#include <xercesc/framework/XMLGrammarPool.hpp>

namespace Orvane::LibDcp {

// The one process-wide grammar pool: schemas compiled once serve every later parse.
class XmlGrammarPool {
public:
    static xercesc::XMLGrammarPool* Get();
};

} // namespace Orvane::LibDcp
