/*
 * Checks how paths from inside a package are made relative and how they are refused. ToRelative
 * returns a normalized relative form or throws UnsafePathException naming the input. Resolve joins
 * such a path onto a package directory and throws when the result, once symlinks are followed,
 * falls outside it.
 */
#include <LibDcp/Exceptions.h>
#include <LibDcp/SafePath.h>

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace Orvane::LibDcp;
using Orvane::Test::TempDir;

namespace fs = std::filesystem;

TEST(SafePathTest, RelativeFormsOfAcceptedPaths)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a.mxf", "a.mxf"},
        {"file:///a.mxf", "a.mxf"},
        {"./sub//b.mxf", "sub/b.mxf"},
        {"sub/./c.xml", "sub/c.xml"},
        {"video/file:///x", "video/file:/x"},
        {"name with blanks.mxf", "name with blanks.mxf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SafePath::ToRelative(c.first), c.second) << c.first;
    }
}

TEST(SafePathTest, RefusedPathsNameThemselves)
{
    const std::string cases[] = {"", "file:///", "/etc/passwd", "file:////etc/passwd", "..", "../a", "a/../../b",
                                 "a/..", std::string("a\0b", 3), "a\rb", "a\nb", ".", "./"};
    for (const std::string& path : cases) {
        try {
            SafePath::ToRelative(path);
            ADD_FAILURE() << path;
        } catch (const UnsafePathException& e) {
            EXPECT_EQ(e.GetInfo(ExceptionInfoKey::FilePath), path);
            EXPECT_EQ(std::string(e.what()).rfind("Refused path \"", 0), 0u);
        }
    }
}

TEST(SafePathTest, ResolveStaysInsideThePackageThroughSymlinks)
{
    TempDir dir;
    const std::string package = dir / "package";
    fs::create_directories(package + "/sub");
    fs::create_directories(dir / "elsewhere");
    std::ofstream(dir / "elsewhere/secret") << "x";
    fs::create_directory_symlink(dir / "elsewhere", package + "/out");
    fs::create_symlink(dir / "elsewhere/secret", package + "/secret.mxf");
    fs::create_directory_symlink(package + "/sub", package + "/inside");

    EXPECT_EQ(SafePath::Resolve(package, "sub/a.mxf"), package + "/sub/a.mxf");
    EXPECT_EQ(SafePath::Resolve(package + "/", "file:///a.mxf"), package + "/a.mxf");
    EXPECT_EQ(SafePath::Resolve(package, "inside/new.mxf"), package + "/inside/new.mxf");
    EXPECT_THROW(SafePath::Resolve(package, "out/secret"), UnsafePathException);
    EXPECT_THROW(SafePath::Resolve(package, "out/new-file"), UnsafePathException);
    EXPECT_THROW(SafePath::Resolve(package, "secret.mxf"), UnsafePathException);
    EXPECT_THROW(SafePath::Resolve(package, "../package2/a.mxf"), UnsafePathException);
}
