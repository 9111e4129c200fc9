/*
 * Maps the last path segment of an entity's system identifier to either an in-memory buffer or a
 * local file, so a Xerces parser reads registered entities from those sources instead of finding
 * them itself. AddFileContent and AddFilePath each register a name once in a private record keyed
 * by file name, and resolveEntity looks names up there while parsing runs. Unregistered names, and
 * paths that cannot be turned into a file source, get a source with no stream, so the parser fails
 * to open them rather than fetching anything. Registered buffers are kept only as pointers, so
 * they must stay alive while parsing runs.
 */
#include <CppUtils/Xerces/EntityFileResolver.h>

#include <CppUtils/OrvaneException.h>
#include <CppUtils/Xerces/XercesStr.h>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/XMLException.hpp>

#include <map>

namespace Orvane::CppUtils::Xerces {

namespace {

// Stands for an entity nobody registered: it has no stream, so the parser reports that it cannot
// open it instead of looking for the file or address itself.
class _RefusedInputSource : public xercesc::InputSource {
public:
    explicit _RefusedInputSource(const XMLCh* systemId) : InputSource(systemId) {}
    xercesc::BinInputStream* makeStream() const override { return nullptr; }
};

} // namespace

// Holds the registrations behind the resolver's pointer, one entry per file name; registering the
// same name a second time throws instead of replacing the first entry.
struct EntityFileResolver::_Record {
    struct Entry {
        std::string path;
        const unsigned char* content = nullptr;
        std::size_t length = 0;
        // Tells resolveEntity which source to build: true uses content and length, false uses
        // path.
        bool isContent = false;
    };

    std::map<std::string, Entry> entries;
    // Applied once, when a path is added, and never when an entity is resolved.
    std::string baseDirectory;

    void Add(const std::string& fileName, Entry entry)
    {
        if (!entries.emplace(fileName, std::move(entry)).second)
            throw AlreadyExistsException("content already exists for the given file");
    }
};

EntityFileResolver::EntityFileResolver() : _record(std::make_unique<_Record>()) {}

EntityFileResolver::EntityFileResolver(const std::string& baseDirectory) : _record(std::make_unique<_Record>())
{
    _record->baseDirectory = baseDirectory;
}

EntityFileResolver::~EntityFileResolver() = default;

void EntityFileResolver::AddFileContent(const std::string& fileName, const unsigned char* data, std::size_t length)
{
    // A null pointer is allowed only with length zero; resolveEntity then substitutes a static
    // one-byte buffer.
    ORVANE_ASSERT(data != NULL || length == 0);
    _Record::Entry entry;
    entry.content = data;
    entry.length = length;
    entry.isContent = true;
    _record->Add(fileName, std::move(entry));
}

void EntityFileResolver::AddFilePath(const std::string& fileName, const char* path)
{
    ORVANE_ASSERT(path != NULL);
    _Record::Entry entry;
    entry.path = path;
    // Only non-empty paths that do not start with '/' are joined: with base "/data", "x/a.xml"
    // becomes "/data/x/a.xml", while "/abs.xml" and "" stay as given.
    if (!_record->baseDirectory.empty() && !entry.path.empty() && entry.path.front() != '/')
        entry.path = _record->baseDirectory + "/" + entry.path;
    _record->Add(fileName, std::move(entry));
}

bool EntityFileResolver::IsEmpty() const
{
    return _record->entries.empty();
}

xercesc::InputSource* EntityFileResolver::resolveEntity(const XMLCh* const /*publicId*/, const XMLCh* const systemId)
{
    if (!systemId)
        throw InvalidParameterException("systemId is nullptr");

    const std::string identifier = Utf8Str(systemId).str();
    const std::size_t slash = identifier.rfind('/');
    const std::string fileName = slash == std::string::npos ? identifier : identifier.substr(slash + 1);

    const auto found = _record->entries.find(fileName);
    if (found == _record->entries.end())
        return new _RefusedInputSource(systemId);

    const _Record::Entry& entry = found->second;
    if (entry.isContent) {
        // Gives MemBufInputSource a non-null pointer for empty content; with length 0 nothing is
        // read from it.
        static const XMLByte EMPTY[] = {0};
        const XMLByte* bytes = entry.length ? reinterpret_cast<const XMLByte*>(entry.content) : EMPTY;
        // With false the source does not adopt the bytes, so the registered buffer stays owned by
        // the caller.
        return new xercesc::MemBufInputSource(bytes, entry.length, systemId, false);
    }
    try {
        // Converting the path or constructing the file source may throw XMLException, which is
        // handled below.
        const XmlStr path(entry.path.c_str());
        return new xercesc::LocalFileInputSource(path.get());
    } catch (const xercesc::XMLException&) {
        // Returning null would let the parser resolve the identifier itself.
        return new _RefusedInputSource(systemId);
    }
}

} // namespace Orvane::CppUtils::Xerces
