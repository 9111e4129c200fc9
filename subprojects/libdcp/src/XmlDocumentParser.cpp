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
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/RefHashTableOf.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/validators/common/Grammar.hpp>

#include <algorithm>
#include <cstring>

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

bool _StartsWith(const std::vector<std::uint8_t>& bytes, std::size_t at, const char* text)
{
    const std::size_t length = std::strlen(text);
    return at + length <= bytes.size() && std::memcmp(bytes.data() + at, text, length) == 0;
}

// A document type declaration can only stand in the prolog, before the root element: look there only, so
// that the text "<!DOCTYPE" inside a comment or CDATA section of the document is no reason to refuse it.
// (The parsed document is checked again; this catches it before the parser expands anything.)
bool _ContainsDoctype(const std::vector<std::uint8_t>& bytes)
{
    std::size_t at = _StartsWith(bytes, 0, "\xEF\xBB\xBF") ? 3 : 0;
    while (at < bytes.size()) {
        const std::uint8_t c = bytes[at];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++at;
            continue;
        }
        const char* end = nullptr;
        if (_StartsWith(bytes, at, "<?")) {
            end = "?>";
        } else if (_StartsWith(bytes, at, "<!--")) {
            end = "-->";
        } else {
            return _StartsWith(bytes, at, "<!DOCTYPE");
        }
        const auto found = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), end, end + std::strlen(end));
        if (found == bytes.end()) {
            return false;
        }
        at = static_cast<std::size_t>(found - bytes.begin()) + std::strlen(end);
    }
    return false;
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
    std::unique_ptr<XercesDOMParser> parser;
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
        if (_ContainsDoctype(bytes)) {
            _Throw(failureKind, texts.xmlExceptionFormat, DOCTYPE_REFUSED);
        }
        try {
            parser->parse(*source);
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
    _impl->parser = std::make_unique<XercesDOMParser>(nullptr, XMLPlatformUtils::fgMemoryManager, XmlGrammarPool::Get());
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
