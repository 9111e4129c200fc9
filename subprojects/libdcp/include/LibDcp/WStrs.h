#pragma once

#include <xercesc/util/XercesDefs.hpp>

namespace Orvane::LibDcp {

// Constant XML-library strings the writers use; created once per process.
struct WStrs {
    const XMLCh* XMLNS_URI = nullptr;
    const XMLCh* XSD_URI = nullptr;
    const XMLCh* XSI_URI = nullptr;
    const XMLCh* DS_URI = nullptr;
    const XMLCh* XMLNS = nullptr;
    const XMLCh* XMLNS_XSI = nullptr;
    const XMLCh* XMLNS_XSD = nullptr;
    const XMLCh* XMLNS_DS = nullptr;
    const XMLCh* LS = nullptr;

    static const WStrs& GetInstance();
};

} // namespace Orvane::LibDcp
