/*
 * Initialises Xerces and then the XML-security library, in that order, once per process;
 * std::call_once makes concurrent first calls wait for it.
 */
#include "XmlLibraries.h"

#include <xercesc/util/PlatformUtils.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include <mutex>

namespace Orvane::LibDcp {

void EnsureXmlLibrariesInitialised()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xercesc::XMLPlatformUtils::Initialize();
        XSECPlatformUtils::Initialise();
    });
}

} // namespace Orvane::LibDcp
