#include <LibDcp/XmlGrammarPool.h>

#include <xercesc/framework/XMLGrammarPoolImpl.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <mutex>

namespace Orvane::LibDcp {

xercesc::XMLGrammarPool* XmlGrammarPool::Get()
{
    // Lives for the whole process: compiled grammars are shared by every later parse.
    static xercesc::XMLGrammarPool* pool = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { pool = new xercesc::XMLGrammarPoolImpl(xercesc::XMLPlatformUtils::fgMemoryManager); });
    return pool;
}

} // namespace Orvane::LibDcp
