/*
 * Parses XML sent by clients with Xerces under fixed hardening settings and turns every parser
 * failure into std::invalid_argument. ParseClientXml installs a stack-held security manager and a
 * throwing error handler on the caller's parser for one parse. DetachOnExit clears both again on
 * every exit path. NarrowXml converts Xerces strings, which ParseClientXml uses for its messages.
 */
#include "ClientXml.h"

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLString.hpp>

#include <stdexcept>

namespace Orvane::StandIn {

using namespace xercesc;

namespace {

// Caps the number of entity expansions allowed in one document.
constexpr XMLSize_t ENTITY_EXPANSION_LIMIT = 1000;

// Errors and fatal errors are rethrown so parse() stops at the first one and ParseClientXml can
// build the message; warnings are ignored.
class ThrowingErrorHandler : public HandlerBase {
public:
    void error(const SAXParseException& e) override { throw e; }
    void fatalError(const SAXParseException& e) override { throw e; }
    void warning(const SAXParseException&) override {}
};

// The handler and the security manager live on the stack: the parser must forget them before they go.
struct DetachOnExit {
    XercesDOMParser& parser;
    ~DetachOnExit() {
        parser.setErrorHandler(nullptr);
        parser.setSecurityManager(nullptr);
    }
};

} // namespace

std::string NarrowXml(const XMLCh* text) {
    if (!text) {
        return {};
    }
    // transcode allocates a buffer that must be returned with XMLString::release, so its text is
    // copied into the string first.
    char* narrow = XMLString::transcode(text);
    std::string result(narrow);
    XMLString::release(&narrow);
    return result;
}

DOMDocument* ParseClientXml(XercesDOMParser& parser, const std::string& xml, const char* sourceName,
                            const std::string& prefix, bool lineInMessage) {
    parser.setDoNamespaces(true);
    parser.setValidationScheme(XercesDOMParser::Val_Never);
    parser.setLoadExternalDTD(false);
    parser.setDisableDefaultEntityResolution(true);
    parser.setCreateEntityReferenceNodes(false);
    // Documents come from clients: bound entity expansion.
    SecurityManager securityManager;
    securityManager.setEntityExpansionLimit(ENTITY_EXPANSION_LIMIT);
    parser.setSecurityManager(&securityManager);
    ThrowingErrorHandler errors;
    parser.setErrorHandler(&errors);
    // Declared after the handler and manager, so it is destroyed before them and the parser never
    // keeps dangling pointers, whether parse returns or throws.
    DetachOnExit detach{parser};
    MemBufInputSource input(reinterpret_cast<const XMLByte*>(xml.data()), xml.size(), sourceName);
    try {
        parser.parse(input);
    } catch (const SAXParseException& e) {
        // Only SAX parse errors carry a line number, so the other two catches never add one.
        const std::string where = lineInMessage ? " at line " + std::to_string(e.getLineNumber()) : std::string();
        throw std::invalid_argument(prefix + where + ": " + NarrowXml(e.getMessage()));
    } catch (const XMLException& e) {
        throw std::invalid_argument(prefix + ": " + NarrowXml(e.getMessage()));
    } catch (const DOMException& e) {
        throw std::invalid_argument(prefix + ": " + NarrowXml(e.getMessage()));
    }
    return parser.getDocument();
}

} // namespace Orvane::StandIn
