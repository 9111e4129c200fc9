// An in-place encryption killed on the disk's own path, and its package handed to the engine again through
// another file system's view of the same folder (a FUSE pass-through, as a drive's FUSE driver, a mirror or a
// network mount shows it): no birth stamps there, and a device number of its own, so that the identities the
// marker recorded cannot be compared. The repair proves the replacement's folders by their marks: the package
// is whole, nothing is left beside it, and a new in-place encryption of it completes.
#include "support/FuseMirror.h"
#include "support/InPlaceRepairFixture.h"
#include "support/StageTestSupport.h"

#include <PreviousMarkerFormat.h>

#include <LibLocker/Locker.h>

#include "files/InPlaceReplacement.h"

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Orvane::LibLocker::InPlaceReplacement;
using Orvane::LibLocker::Locker;
using Orvane::Test::FolderSnapshot;
using Orvane::Test::ProgressLog;

namespace {

class InPlaceRepairViewTest : public Orvane::Test::InPlaceRepairFixture {
protected:
    void SetUp() override
    {
        SetUpIn(temp / "disk");
        mirror = std::make_unique<Orvane::Test::FuseMirror>(base, view);
        if (!mirror->Unavailable().empty())
            GTEST_SKIP() << mirror->Unavailable();
    }

    void TearDown() override { mirror.reset(); }

    // What lies beside the package on the disk.
    std::vector<std::string> BesideThePackage() const
    {
        std::vector<std::string> beside;
        for (const auto& entry : fs::directory_iterator(base))
            if (entry.path().filename() != "package")
                beside.push_back(entry.path().filename().string());
        return beside;
    }

    Orvane::Test::TempDir mountFolder;
    const std::string view = mountFolder / "view";
    std::unique_ptr<Orvane::Test::FuseMirror> mirror;
};

} // namespace

TEST_F(InPlaceRepairViewTest, RepairThroughTheViewLeavesNothingBesideThePackage)
{
    struct Row {
        const char* name;
        int rename;        // the commit's rename killed at (negative: while encrypting)
        const char* phase; // what was killed
    };
    const std::vector<Row> rows = {
        {"while encrypting", -1, "encrypting"},
        {"at the first move aside", 0, "aside"},
        {"at the first move in", renamesAside, "in"},
        {"with the new files all in", renamesAside + renamesIn, "replaced"},
    };
    const Orvane::Test::Snapshot encryptedPackage = FolderSnapshot(encrypted);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetPackage();
        ASSERT_EQ(KillAtRename(row.rename), row.phase);
        const bool replaced = std::string(row.phase) == "replaced";

        // The drive came back at another path: the saved job cannot be restored, and the package reaches the
        // intake through the view.
        ProgressLog log;
        auto locker = SignedInLocker(log);
        locker->LoadState(Orvane::Test::SavedInPlaceJob(jobId, temp / "drive-gone/package", token));
        ASSERT_TRUE(locker->GetJobs().empty());
        ASSERT_NO_THROW(locker->RepairPackage(view + "/package"));

        EXPECT_EQ(BesideThePackage(), std::vector<std::string>());
        EXPECT_EQ(Orvane::Test::HiddenEntries(source), std::vector<std::string>());
        if (replaced) {
            // Finished: the encrypted package in place, whole.
            const Orvane::Test::Snapshot now = FolderSnapshot(source);
            for (const auto& entry : encryptedPackage)
                EXPECT_TRUE(now.count(entry.first) && now.at(entry.first) == entry.second) << entry.first;
            EXPECT_EQ(Orvane::Test::DcpCheckErrors(source), std::vector<std::string>());
        } else {
            ExpectPackageAsItWas(false);
        }
        locker.reset();
        if (replaced)
            continue;

        EXPECT_EQ(EncryptInPlace(view + "/package").status, Locker::Completed);
        EXPECT_EQ(BesideThePackage(), std::vector<std::string>());
        EXPECT_EQ(Orvane::Test::DcpCheckErrors(source), std::vector<std::string>());
    }
}

// A marker of the version before, which names no mark of the originals' folder, with every new file in: through
// the view, nothing tells the originals' folder from somebody's, so nothing moves on a guess and the marker
// stays; the repair by the disk's own path, where the folder's identity tells, puts the package back whole.
TEST_F(InPlaceRepairViewTest, OriginalsFolderThatTheViewCannotProveLeavesThePackageAsItIs)
{
    ASSERT_EQ(KillAtRename(renamesAside + renamesIn - 1), "in");
    Orvane::Test::TakeOriginalsMarkOut(marker);
    const Orvane::Test::Snapshot before = FolderSnapshot(base);

    ProgressLog log;
    auto locker = SignedInLocker(log);
    locker->LoadState(Orvane::Test::SavedInPlaceJob(jobId, temp / "drive-gone/package", token));
    std::string failure;
    try {
        locker->RepairPackage(view + "/package");
    } catch (const std::exception& error) {
        failure = error.what();
    }
    EXPECT_NE(failure.find("cannot prove the encryption's through this view of the folder: nothing was moved"),
              std::string::npos)
        << failure;
    EXPECT_TRUE(before == FolderSnapshot(base)) << "the repair through the view changed something";

    ASSERT_NO_THROW(locker->RepairPackage(source));
    ExpectPackageAsItWas(false);
    EXPECT_EQ(BesideThePackage(), std::vector<std::string>());
}
