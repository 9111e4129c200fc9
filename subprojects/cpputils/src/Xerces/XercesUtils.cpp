/*
 * Serializes a DOM document as UTF-8 XML onto a standard output stream. It asks the registry for
 * an implementation with the Load/Save feature, then creates a serializer and an output bound to a
 * growing in-memory target. The whole document is written there first and then copied to the
 * stream in a single write. The serializer and the output are freed through their own release
 * method when the function returns or throws.
 */
#include <CppUtils/Xerces/XercesUtils.h>

#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMLSOutput.hpp>
#include <xercesc/dom/DOMLSSerializer.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <memory>

namespace Orvane::CppUtils {

namespace {

// Only the starting size of the memory target; MemBufFormatTarget grows past it as the document
// needs.
const XMLSize_t INITIAL_TARGET_CAPACITY = 1023;

struct _Releaser {
    template <typename T>
    void operator()(T* object) const { object->release(); }
};

} // namespace

void XercesUtils::SerializeDocument(const xercesc::DOMDocument* document, std::ostream& out)
{
    static const XMLCh LS_FEATURES[] = u"LS";
    static const XMLCh UTF8_ENCODING[] = u"UTF-8";

    xercesc::DOMImplementation* implementation =
        xercesc::DOMImplementationRegistry::getDOMImplementation(LS_FEATURES);
    std::unique_ptr<xercesc::DOMLSSerializer, _Releaser> serializer(
        implementation->createLSSerializer(xercesc::XMLPlatformUtils::fgMemoryManager));
    std::unique_ptr<xercesc::DOMLSOutput, _Releaser> output(
        implementation->createLSOutput(xercesc::XMLPlatformUtils::fgMemoryManager));

    xercesc::MemBufFormatTarget target(INITIAL_TARGET_CAPACITY);
    output->setByteStream(&target);
    output->setEncoding(UTF8_ENCODING);

    serializer->write(document, output.get());
    out.write(reinterpret_cast<const char*>(target.getRawBuffer()), static_cast<std::streamsize>(target.getLen()));
}

} // namespace Orvane::CppUtils
