// In-place encryption ("delete original") by the engine: the encrypted package takes the source's place
// whole, or the source stays exactly as it was.
#include "support/EncrypterFixture.h"
#include "support/LockerFixture.h"
#include "support/LogCapture.h"
#include "support/TestPackages.h"

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include <log4cplus/loglevel.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

using Orvane::CppUtils::Uuid;
using Orvane::LibLocker::Locker;
using Orvane::Test::LockerFixture;
using Orvane::Test::Report;

namespace {

std::vector<std::string> HiddenBeside(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(folder).parent_path()))
        if (entry.path().filename().string().rfind(".", 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

class LockerInPlaceTest : public LockerFixture {};

} // namespace

TEST_F(LockerInPlaceTest, AssetMapOfTheOtherNamingIsReplacedToo)
{
    // An SMPTE package whose ASSETMAP and VOLINDEX carry the Interop names; the encrypted package names them
    // as SMPTE does, and the stale documents must not stay beside them.
    const std::string source = Orvane::Test::CopyFixtureDcp(temp, "smpte-plain", "package");
    fs::rename(source + "/ASSETMAP.xml", source + "/ASSETMAP");
    fs::rename(source + "/VOLINDEX.xml", source + "/VOLINDEX");
    auto locker = MakeLocker();
    const auto job = MakeJob(source, 0x05);
    locker->AddJob(job);
    RunQueue(*locker);

    ASSERT_EQ(locker->GetJobs().front().flags, 0x0au);
    EXPECT_FALSE(fs::exists(source + "/ASSETMAP"));
    EXPECT_FALSE(fs::exists(source + "/VOLINDEX"));
    EXPECT_TRUE(fs::exists(source + "/ASSETMAP.xml"));
    EXPECT_TRUE(Orvane::LibLocker::Utils::IsDcpEncrypted(source));
    EXPECT_TRUE(HiddenBeside(source).empty());
    EXPECT_EQ(Orvane::Test::DcpCheckErrors(source), std::vector<std::string>());
}

TEST_F(LockerInPlaceTest, FailureHalfWayThroughTheReplacementLeavesTheSourceAsItWas)
{
    const std::string source = temp / "package";
    Orvane::Test::MakeInteropSubtitlePackage(source);
    const auto original = Orvane::Test::FolderSnapshot(source);
    auto locker = MakeLocker();
    const auto job = MakeJob(source, 0x15);
    locker->AddJob(job);
    // While the package is encrypted, something takes the place where the subtitle folder's originals are
    // to go: the top-level files move aside, the nested ones cannot, and everything has to move back.
    bool planted = false;
    progress.SetAction([&](const Report& report) {
        if (report.status == Locker::Encrypting && !Orvane::Test::IsStageReport(report) && !planted) {
            planted = true;
            fs::create_directories(temp / ".package.vantel-original");
            std::ofstream(temp / ".package.vantel-original/sub") << "in the way";
        }
    });
    Orvane::Test::LogCapture log("Locker");
    RunQueue(*locker);

    const auto reports = ReportsOf(job.id);
    ASSERT_EQ(reports.back().status, Locker::Failed);
    EXPECT_EQ(reports.back().text.rfind("DCP encryption failed for DCP \"package\": Failed to replace DCP at package by "
                                        "encrypted DCP: ",
                                        0),
              0u)
        << reports.back().text;
    EXPECT_EQ(locker->GetJobs().front().flags, 0x80u);
    const auto errors = log.Messages(log4cplus::ERROR_LOG_LEVEL);
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& m) {
        return m.find("Failed to replace DCP at package by encrypted DCP") != std::string::npos;
    }));
    EXPECT_EQ(Orvane::Test::FolderSnapshot(source), original);
    EXPECT_TRUE(HiddenBeside(source).empty());
}
