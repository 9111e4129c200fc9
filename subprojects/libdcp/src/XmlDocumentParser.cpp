#include <LibDcp/XmlDocumentParser.h>

#include <LibDcp/ExceptionUtils.h>
#include <LibDcp/Exceptions.h>
#include <LibDcp/EmbeddedSchemas.h>
#include <LibDcp/Utils.h>
#include <LibDcp/XmlGrammarPool.h>

#include "SchemaEntityResolver.h"
#include "XmlLibraries.h"

#include <CppUtils/StringUtils.h>
#include <CppUtils/Xerces/ParserErrorHandler.h>

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/framework/XMLElementDecl.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/RefHashTableOf.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/validators/DTD/DTDElementDecl.hpp>
#include <xercesc/validators/common/Grammar.hpp>


using namespace xercesc;

namespace Orvane::LibDcp {

namespace {

// Bounds the expansion of internal entities (a document has no business defining many).
constexpr XMLSize_t ENTITY_EXPANSION_LIMIT = 1000;
const char* const DOCTYPE_REFUSED = "document type declarations are not allowed";

SecurityManager& _SecurityManager()
{
    static SecurityManager manager;
    static std::once_flag once;
    std::call_once(once, [] { manager.setEntityExpansionLimit(ENTITY_EXPANSION_LIMIT); });
    return manager;
}

std::string _TargetNamespace(const EmbeddedSchemas::Schema& schema)
{
    const std::string text(reinterpret_cast<const char*>(schema.data), schema.length);
    const std::string key = "targetNamespace=";
    const std::size_t begin = text.find(key);
    if (begin == std::string::npos || begin + key.size() >= text.size()) {
        return std::string();
    }
    const char quote = text[begin + key.size()];
    const std::size_t valueBegin = begin + key.size() + 1;
    const std::size_t end = text.find(quote, valueBegin);
    return end == std::string::npos ? std::string() : text.substr(valueBegin, end - valueBegin);
}

bool _IsCompiled(const std::string& targetNamespace)
{
    RefHashTableOfEnumerator<Grammar> grammars = XmlGrammarPool::Get()->getGrammarEnumerator();
    while (grammars.hasMoreElements()) {
        if (Utils::ToUtf8(grammars.nextElement().getTargetNamespace()) == targetNamespace) {
            return true;
        }
    }
    return false;
}

// Thrown from the parser's callback at a document type declaration, before anything in it is read.
struct _DoctypeFound {};

// The DOM parser with the checks that must stop the scan itself, whatever the document's encoding: a document
// type declaration is refused as soon as it starts, and elements nested deeper than the limit before they
// reach the tree (the XML-security library and the DOM walk some trees recursively).
class _GuardedParser : public XercesDOMParser {
public:
    explicit _GuardedParser(const char* label)
        : XercesDOMParser(nullptr, XMLPlatformUtils::fgMemoryManager, XmlGrammarPool::Get()), _label(label)
    {
    }

    void ResetDepth() { _depth = 0; }

    void startElement(const XMLElementDecl& declaration, const unsigned int urlId, const XMLCh* const prefix,
                      const RefVectorOf<XMLAttr>& attributes, const XMLSize_t attributeCount, const bool isEmpty,
                      const bool isRoot) override
    {
        if (_depth >= XmlDocumentParser::MAX_ELEMENT_DEPTH) {
            _RefuseDepth();
        }
        XercesDOMParser::startElement(declaration, urlId, prefix, attributes, attributeCount, isEmpty, isRoot);
        if (!isEmpty) {
            ++_depth;
        }
    }

    void endElement(const XMLElementDecl& declaration, const unsigned int urlId, const bool isRoot,
                    const XMLCh* const prefix) override
    {
        XercesDOMParser::endElement(declaration, urlId, isRoot, prefix);
        --_depth;
    }

    void doctypeDecl(const DTDElementDecl&, const XMLCh* const, const XMLCh* const, const bool, const bool) override
    {
        throw _DoctypeFound();
    }

private:
    // Reported as the parser's own fatal errors are, with the place in the document.
    [[noreturn]] void _RefuseDepth() const
    {
        const std::string text = CppUtils::StringUtils::FormatString("elements nested deeper than %d levels",
                                                                     XmlDocumentParser::MAX_ELEMENT_DEPTH);
        const std::u16string message = Utils::FromUtf8(text);
        CppUtils::Xerces::ParserErrorHandler errors;
        errors.fatalError(SAXParseException(reinterpret_cast<const XMLCh*>(message.c_str()), *getScanner()->getLocator()));
        ExceptionUtils::ThrowIfParserError(errors, _label);
        throw SchemaValidationFailureException(text); // not reached: the handler holds the error
    }

    const char* _label;
    int _depth = 0;
};

[[noreturn]] void _Throw(XmlDocumentParser::FailureKind kind, const char* format, const std::string& message)
{
    const std::string text = CppUtils::StringUtils::FormatString(format, message.c_str());
    if (kind == XmlDocumentParser::FailureKind::XmlParsing) {
        throw XmlParsingFailureException(text);
    }
    throw CppUtils::OrvaneException(text);
}

} // namespace

struct XmlDocumentParser::Impl {
    const std::vector<std::uint8_t>& bytes;
    Texts texts;
    std::unique_ptr<_GuardedParser> parser;
    std::unique_ptr<MemBufInputSource> source;
    CppUtils::Xerces::ParserErrorHandler handler;

    Impl(const std::vector<std::uint8_t>& b, const Texts& t) : bytes(b), texts(t) {}

    void Configure(bool validating)
    {
        parser->setErrorHandler(&handler);
        parser->setDoNamespaces(true);
        parser->setCreateEntityReferenceNodes(true);
        // Nothing outside the program is ever read: no external DTD, no default entity resolution, only
        // the compiled schemas through the resolver, and a bound on entity expansion.
        parser->setLoadExternalDTD(false);
        parser->setDisableDefaultEntityResolution(true);
        parser->setSecurityManager(&_SecurityManager());
        parser->setEntityResolver(&SchemaEntityResolver::Instance());
        parser->setSkipDTDValidation(true);
        if (validating) {
            parser->setValidationScheme(XercesDOMParser::Val_Always);
            parser->setDoSchema(true);
            parser->setValidationConstraintFatal(true);
            parser->useCachedGrammarInParse(true);
            parser->cacheGrammarFromParse(false);
            // Instance schema-location hints are ignored: only the grammars compiled below validate.
            parser->setLoadSchema(false);
        } else {
            parser->setValidationScheme(XercesDOMParser::Val_Auto);
            parser->setDoSchema(false);
            parser->setLoadSchema(false);
        }
    }

    // Compiles every embedded schema into the shared pool once per process (under the parse lock).
    void CompileSchemas()
    {
        static bool compiled = false;
        if (compiled) {
            return;
        }
        CppUtils::Xerces::ParserErrorHandler loaderErrors;
        for (const EmbeddedSchemas::Schema& schema : EmbeddedSchemas::All()) {
            // A namespace already compiled (pulled in by an earlier schema's import) is not compiled again.
            if (_IsCompiled(_TargetNamespace(schema))) {
                continue;
            }
            // One loader per schema: a loader reused after a load that imported a pooled grammar crashes
            // inside the XML library on the next such import.
            XercesDOMParser loader(nullptr, XMLPlatformUtils::fgMemoryManager, XmlGrammarPool::Get());
            loader.setErrorHandler(&loaderErrors);
            loader.setDoNamespaces(true);
            loader.setDoSchema(true);
            loader.setLoadExternalDTD(false);
            loader.setDisableDefaultEntityResolution(true);
            loader.setSecurityManager(&_SecurityManager());
            loader.setEntityResolver(&SchemaEntityResolver::Instance());
            loader.useCachedGrammarInParse(true);
            const std::u16string id = Utils::FromUtf8(schema.fileName);
            MemBufInputSource input(schema.data, schema.length, id.c_str(), false);
            try {
                loader.loadGrammar(input, Grammar::SchemaGrammarType, true);
            } catch (const XMLException& e) {
                throw XmlParsingFailureException(CppUtils::StringUtils::FormatString(
                    "Compiling schema %s failed: %s", schema.fileName, Utils::ToUtf8(e.getMessage()).c_str()));
            }
        }
        ExceptionUtils::ThrowIfParserError(loaderErrors, "schemas");
        compiled = true;
    }

    DOMDocument* Parse(FailureKind failureKind, bool validating = false)
    {
        parser->ResetDepth();
        try {
            parser->parse(*source);
        } catch (const _DoctypeFound&) {
            _Throw(failureKind, texts.xmlExceptionFormat, DOCTYPE_REFUSED);
        } catch (const XMLException& e) {
            _Throw(failureKind, texts.xmlExceptionFormat, Utils::ToUtf8(e.getMessage()));
        } catch (const DOMException& e) {
            _Throw(failureKind, texts.domExceptionFormat, Utils::ToUtf8(e.getMessage()));
        } catch (const OutOfMemoryException&) {
            _Throw(failureKind, texts.xmlExceptionFormat, "out of memory");
        }
        if (validating && texts.validationErrorsFormat && handler.HasAnyError()) {
            throw CppUtils::OrvaneException(CppUtils::StringUtils::FormatString(
                texts.validationErrorsFormat, handler.GetErrors().c_str(), handler.GetFatalErrors().c_str()));
        }
        ExceptionUtils::ThrowIfParserError(handler, texts.label);
        DOMDocument* document = parser->getDocument();
        if (document && document->getDoctype()) {
            _Throw(failureKind, texts.xmlExceptionFormat, DOCTYPE_REFUSED);
        }
        return document;
    }
};

std::recursive_mutex& XmlDocumentParser::ParseMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

XmlDocumentParser::XmlDocumentParser(const std::vector<std::uint8_t>& bytes, const Texts& texts)
    : _lock(ParseMutex())
{
    EnsureXmlLibrariesInitialised();
    _impl = std::make_unique<Impl>(bytes, texts);
    _impl->parser = std::make_unique<_GuardedParser>(texts.label);
    const std::u16string sourceName = Utils::FromUtf8(texts.sourceName);
    static const XMLByte EMPTY[1] = {0};
    _impl->source = std::make_unique<MemBufInputSource>(bytes.empty() ? EMPTY : bytes.data(), bytes.size(),
                                                        reinterpret_cast<const XMLCh*>(sourceName.c_str()), false);
}

XmlDocumentParser::~XmlDocumentParser()
{
    // The parser goes before the source and the handler it points to.
    if (_impl) {
        _impl->parser.reset();
    }
}

DOMDocument* XmlDocumentParser::ParseWellFormed(FailureKind failureKind)
{
    _impl->Configure(false);
    return _impl->Parse(failureKind);
}

DOMDocument* XmlDocumentParser::ParseValidating()
{
    _impl->CompileSchemas();
    _impl->Configure(true);
    return _impl->Parse(FailureKind::XmlParsing, true);
}

void XmlDocumentParser::Reset()
{
    _impl->parser->reset();
    _impl->parser->resetDocumentPool();
}

} // namespace Orvane::LibDcp
