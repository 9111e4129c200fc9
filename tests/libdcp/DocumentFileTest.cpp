// Every document loader refuses what is not a regular file (a folder or a FIFO would otherwise be read as
// a stream, or block) and names the path it could not open; a document beyond the shared size limit is
// refused before it is read.
#include <LibDcp/AssetMap.h>
#include <LibDcp/Cpl.h>
#include <LibDcp/DocumentSize.h>
#include <LibDcp/Exceptions.h>
#include <LibDcp/Kdm.h>
#include <LibDcp/Pkl.h>
#include <LibDcp/VolIndex.h>

#include <CppUtils/OrvaneException.h>

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

using namespace Orvane::LibDcp;
using Orvane::CppUtils::IoErrorException;
using Orvane::Test::TempDir;

namespace {

struct Loader {
    const char* name;
    const char* failurePrefix;
    std::function<void(const std::string&)> load;
};

const Loader LOADERS[] = {
    {"ASSETMAP", "Failed to open AssetMap XML file : ", [](const std::string& path) { AssetMap().Load(path); }},
    {"PKL", "Failed to open Packinglist XML file: ", [](const std::string& path) { Pkl().Load(path); }},
    {"VOLINDEX", "Failed to open VolumeIndex XML file : ", [](const std::string& path) { VolIndex().Load(path); }},
    {"CPL", "Failed to open Cpl XML file: ", [](const std::string& path) { Cpl().Load(path); }},
    {"KDM", "Failed to open Kdm XML file : ", [](const std::string& path) { Kdm(false).Load(path, Kdm::LoadOptions()); }},
};

IoErrorException _LoadFailure(const Loader& loader, const std::string& path)
{
    try {
        loader.load(path);
    } catch (const IoErrorException& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other exception: " << e.what();
        throw;
    }
    ADD_FAILURE() << "no exception";
    throw std::logic_error("no exception");
}

// A file of zeros that takes no room on the disk.
bool _SparseFile(const std::string& path, std::uint64_t size)
{
    std::ofstream(path).close();
    return ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

} // namespace

TEST(DocumentFileTest, WhatIsNotARegularFileIsRefused)
{
    TempDir dir;
    const std::string folder = dir / "folder.xml";
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
    const std::string fifo = dir / "fifo.xml";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    for (const Loader& loader : LOADERS) {
        for (const std::string& path : {folder, fifo}) {
            SCOPED_TRACE(std::string(loader.name) + " " + path);
            const IoErrorException e = _LoadFailure(loader, path);
            EXPECT_EQ(std::string(loader.failurePrefix) + "not a regular file", e.what());
            EXPECT_EQ(path, e.GetInfo(ExceptionInfoKey::FilePath));
        }
    }
}

TEST(DocumentFileTest, MissingFileNamesItsPath)
{
    TempDir dir;
    const std::string path = dir / "missing.xml";
    for (const Loader& loader : LOADERS) {
        SCOPED_TRACE(loader.name);
        const IoErrorException e = _LoadFailure(loader, path);
        EXPECT_EQ(0u, std::string(e.what()).rfind(loader.failurePrefix, 0)) << e.what();
        EXPECT_EQ(path, e.GetInfo(ExceptionInfoKey::FilePath));
    }
}

// A document beyond the shared limit is refused from its size alone, before a byte of it is read or
// parsed: a sparse file of zeros would otherwise reach the parser and fail there, after its whole length
// was read into memory.
TEST(DocumentFileTest, DocumentLargerThanTheLimitIsRefusedBeforeParsing)
{
    TempDir dir;
    const std::string path = dir / "large.xml";
    const std::uint64_t size = MAX_DOCUMENT_BYTES + 1;
    ASSERT_TRUE(_SparseFile(path, size));
    const std::string sizeText = std::to_string(size);
    for (const Loader& loader : LOADERS) {
        SCOPED_TRACE(loader.name);
        try {
            loader.load(path);
            ADD_FAILURE() << "loaded";
        } catch (const SchemaValidationFailureException& e) {
            const std::string message = e.what();
            EXPECT_NE(std::string::npos, message.find(path)) << message;
            EXPECT_NE(std::string::npos, message.find(sizeText)) << message;
            EXPECT_NE(std::string::npos, message.find("too large")) << message;
            EXPECT_EQ(path, e.GetInfo(ExceptionInfoKey::FilePath));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "other exception: " << e.what();
        }
    }
}

TEST(DocumentFileTest, StreamLargerThanTheLimitIsRefusedBeforeParsing)
{
    TempDir dir;
    const std::string path = dir / "large.xml";
    const std::uint64_t size = MAX_DOCUMENT_BYTES + 1;
    ASSERT_TRUE(_SparseFile(path, size));
    const std::function<void(std::istream&)> loaders[] = {
        [](std::istream& stream) { AssetMap().Load(stream); },
        [](std::istream& stream) { Pkl().Load(stream); },
        [](std::istream& stream) { VolIndex().Load(stream); },
        [](std::istream& stream) { Cpl().Load(stream); },
        [](std::istream& stream) { Kdm(false).Load(stream, Kdm::LoadOptions()); },
    };
    for (const auto& load : loaders) {
        std::ifstream stream(path, std::ios::binary);
        try {
            load(stream);
            ADD_FAILURE() << "loaded";
        } catch (const SchemaValidationFailureException& e) {
            const std::string message = e.what();
            EXPECT_NE(std::string::npos, message.find(std::to_string(size))) << message;
            EXPECT_NE(std::string::npos, message.find("too large")) << message;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "other exception: " << e.what();
        }
    }
}
