// A package on a drive that stays connected, one of whose files cannot be read (a bad sector, a failing disk):
// the system answers EIO for that file alone. The failure is told as that file's failed read with the system's
// words, not as a drive that is gone, nor as a file that is missing, nor in a stream's own words.
#include "support/LockerFixture.h"

#include <LibLocker/Locker.h>

#include <CppUtils/OrvaneException.h>

#include <FailingReads.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using Orvane::LibLocker::Locker;
using Orvane::Test::FailReadsOf;
using Orvane::Test::LockerFixture;

namespace {

// Where the package is read, and which of its files fails.
struct Row {
    const char* name;
    const char* file;
    std::uint32_t flags; // the job's stages; 0: the window's add of the package
    const char* expected;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class LockerReadErrorTest : public LockerFixture, public ::testing::WithParamInterface<Row> {
protected:
    void TearDown() override
    {
        FailReadsOf("");
        LockerFixture::TearDown();
    }
};

} // namespace

TEST_P(LockerReadErrorTest, FailureIsTheFilesReadWithTheSystemsWords)
{
    const Row& row = GetParam();
    const std::string package = Package("Film");
    auto locker = MakeLocker();
    std::string failure;
    if (row.flags == 0) {
        FailReadsOf(package + "/" + row.file);
        try {
            locker->AddJob(MakeJob(package, 0x05));
            ADD_FAILURE() << "the package was added";
        } catch (const Orvane::CppUtils::OrvaneException& error) {
            failure = error.what();
        }
    } else {
        const auto job = MakeJob(package, row.flags);
        locker->AddJob(job);
        FailReadsOf(package + "/" + row.file);
        RunQueue(*locker);
        failure = FailureText(job.id);
    }
    FailReadsOf("");
    std::string expected = row.expected;
    const std::size_t at = expected.find("<package>");
    if (at != std::string::npos)
        expected.replace(at, 9, package);
    EXPECT_EQ(failure, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LockerReadErrorTest,
    ::testing::Values(
        Row{"AssetMapVerified", "ASSETMAP.xml", 0x01,
            "DCP Verification failed for DCP \"Film\": \"ASSETMAP.xml\" could not be read: Failed to open AssetMap XML "
            "file : Input/output error"},
        Row{"TrackFileHashed", "audio.mxf", 0x01,
            "DCP Verification failed for DCP \"Film\": Unable to read <package>/audio.mxf due to Input/output error"},
        Row{"PackingListAdded", "pkl_d199d58b-5ef8-4d49-b270-07e590ccb280.xml", 0,
            "Failed to open Packinglist XML file: Input/output error"},
        Row{"TrackFileEncryptedInPlace", "audio.mxf", 0x04,
            "DCP encryption failed for DCP \"Film\": \"audio.mxf\" could not be encrypted: Unable to read "
            "<package>/audio.mxf: Input/output error"},
        Row{"TrackFileUploaded", "audio.mxf", 0x10,
            "DCP upload failed for DCP \"Film\": cannot read <package>/audio.mxf: Input/output error"}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
