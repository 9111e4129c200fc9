/*
 * Builds, once per process, the wide Xerces strings for namespace URIs, xmlns attribute names and
 * "LS", and hands them out through a shared instance.
 */
#include <LibDcp/WStrs.h>
#include <LibDcp/XmlNamespaces.h>

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

#include <mutex>
#include <vector>

namespace Orvane::LibDcp {

namespace {

// The transcoded strings belong to the process; they are released at exit, last first.
std::vector<XMLCh*>* _strings = nullptr;

const XMLCh* _Make(const char* text)
{
    XMLCh* value = xercesc::XMLString::transcode(text, xercesc::XMLPlatformUtils::fgMemoryManager);
    _strings->push_back(value);
    return value;
}

} // namespace

const WStrs& WStrs::GetInstance()
{
    static WStrs* instance = nullptr;
    static std::once_flag once;
    // call_once makes concurrent first callers wait for a single initialization; the vector must
    // exist before any _Make call pushes into it, and instance is assigned only after every field
    // is filled.
    std::call_once(once, [] {
        _strings = new std::vector<XMLCh*>();
        auto* made = new WStrs();
        made->XMLNS_URI = _Make("http://www.w3.org/2000/xmlns/");
        made->XSD_URI = _Make("http://www.w3.org/2001/XMLSchema");
        made->XSI_URI = _Make("http://www.w3.org/2001/XMLSchema-instance");
        made->DS_URI = _Make(XmlNamespaces::XMLDSIG);
        made->XMLNS_XSI = _Make("xmlns:xsi");
        made->XMLNS_XSD = _Make("xmlns:xsd");
        made->XMLNS = _Make("xmlns");
        made->XMLNS_DS = _Make("xmlns:ds");
        made->LS = _Make("LS");
        instance = made;
    });
    return *instance;
}

} // namespace Orvane::LibDcp
