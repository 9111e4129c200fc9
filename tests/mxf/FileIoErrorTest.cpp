// A failed open, read or write of a track file keeps the system's error: its number, which tells a drive gone
// from a failing disk or a full one, and its words, with the file it happened to.
#include "Mxf/FileIo.h"
#include "Mxf/MxfException.h"

#include "FailingReads.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace Orvane::Mxf;
using Orvane::Test::FailReadsOf;
using Orvane::Test::SharedPath;
using Orvane::Test::TempDir;

TEST(FileIoErrorTest, FailureKeepsTheSystemsErrorAndTheFile)
{
    const TempDir dir;
    const std::string copy = std::filesystem::canonical(dir.Path()).string() + "/video.mxf";
    std::filesystem::copy_file(SharedPath("fixtures/dcp/smpte-plain/video.mxf"), copy);
    struct Case {
        const char* name;
        std::string path;
        std::function<void()> step;
        ResultCode code;
        int number;
    };
    const std::vector<Case> cases = {
        {"file that is not there opened", dir / "missing.mxf", [&] { FileReader reader(dir / "missing.mxf"); },
         ResultCode::FileOpen, ENOENT},
        {"file read on a failing disk", copy,
         [&] {
             FileReader reader(copy);
             FailReadsOf(copy);
             reader.ReadAt(0, 16);
         },
         ResultCode::FileRead, EIO},
        {"file written on a full disk", "/dev/full",
         [] {
             FileWriter writer("/dev/full");
             writer.Write(Bytes(1 << 20, 0));
             writer.Close();
         },
         ResultCode::FileWrite, ENOSPC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.step();
            ADD_FAILURE() << "the step succeeded";
        } catch (const MxfException& error) {
            EXPECT_EQ(error.Code(), c.code);
            EXPECT_EQ(error.GetErrorNumber(), c.number);
            EXPECT_NE(error.Detail().find(std::strerror(c.number)), std::string::npos) << error.Detail();
            EXPECT_EQ(error.GetInfo("FilePath"), c.path);
        }
        FailReadsOf("");
    }
}
