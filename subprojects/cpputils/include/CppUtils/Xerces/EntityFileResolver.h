#pragma once

#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/InputSource.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace Orvane::CppUtils::Xerces {

// Serves schemas and entities by the last path segment of their system identifier, from texts
// registered in memory (the schemas compiled into the program) or from explicitly registered files.
// Anything not registered is refused: the parser gets a source that cannot be opened and reports
// an error, so a document can never make the program load a file or address of its choosing.
class EntityFileResolver : public xercesc::EntityResolver {
public:
    EntityFileResolver();
    // Relative paths given to AddFilePath are taken from this folder.
    explicit EntityFileResolver(const std::string& baseDirectory);
    ~EntityFileResolver() override;

    EntityFileResolver(const EntityFileResolver&) = delete;
    EntityFileResolver& operator=(const EntityFileResolver&) = delete;

    // Registers bytes (not copied: they must outlive the resolver) under a file name.
    // A name already registered throws AlreadyExistsException "content already exists for the given file".
    void AddFileContent(const std::string& fileName, const unsigned char* data, std::size_t length);
    // Registers a file to read under a file name; the same duplicate rule.
    void AddFilePath(const std::string& fileName, const char* path);
    bool IsEmpty() const;

    // Called by the parser; the parser owns the returned source. A null system identifier throws
    // InvalidParameterException "systemId is nullptr".
    xercesc::InputSource* resolveEntity(const XMLCh* const publicId, const XMLCh* const systemId) override;

private:
    struct _Record;
    std::unique_ptr<_Record> _record;
};

} // namespace Orvane::CppUtils::Xerces
