#pragma once

#include "support/EncrypterFixture.h"
#include "support/LockerFixture.h"

#include <LibLocker/Locker.h>

#include <PreviousMarkerFormat.h>

#include <CppUtils/Uuid.h>

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Orvane::Test {

// Every entry below a folder: "<path>" with its bytes, "<path>/" for a folder.
using Snapshot = std::map<std::string, std::string>;

// Stands in for the encrypter: the work folder gets new bytes for every package file, the other naming of
// the ASSETMAP and an extra nested file. Returns the snapshot the source must have once replaced.
Snapshot FillWorkFolder(const std::string& source, const std::string& work);

// The queue that the window saved for an in-place job of the package (encryption and upload requested).
std::string SavedInPlaceJob(const CppUtils::Uuid& jobId, const std::string& source, const std::string& token,
                            const char* flags = "21");

// The queue that the engine saved once the in-place job had left it: no job, the repair of its replacement pending
// (with the kinds of wait it told of, and since when it waits, where given).
std::string SavedPendingRepair(const CppUtils::Uuid& jobId, const std::string& source, const std::string& token,
                               const std::string& told = "", std::optional<std::int64_t> since = std::nullopt);

// The entries that one snapshot lacks, or holds with other bytes, than the other.
std::vector<std::string> ChangedEntries(const Snapshot& before, const Snapshot& after);

std::pair<dev_t, ino_t> DeviceAndInode(const std::string& path);

// The bytes of the file with every byte changed: the same size, other contents.
std::string OtherBytesOfTheSameSize(const std::string& path);

// The Interop test package in a temporary folder, for replacements that need no stand-in.
class InPlacePackageFixture : public ::testing::Test {
protected:
    void SetUp() override;
    // A replacement of the package in a process killed as the first new file is to come in: every original,
    // the nested ones too, is aside.
    void KillAtTheFirstMoveIn();

    TempDir temp;
    const std::string source = temp / "package";
    const CppUtils::Uuid jobId = CppUtils::Uuid::Generate();
    const std::string token = "0123456789abcdef0123456789abcdef";
};

// A real package, its real encrypted counterpart (one encryption at the stand-in) and the replacement of the
// one by the other in a child process killed (SIGKILL) at one of its renames; then the next start: an engine
// that loads the queue the window had saved.
class InPlaceRepairFixture : public EncrypterFixture {
protected:
    void SetUp() override { SetUpIn(temp.Path()); }

    // The package, its private entries and what the user adds beside them lie in the folder.
    void SetUpIn(const std::string& folder);
    // The package as the fixture made it, and nothing of an earlier round beside it.
    void ResetPackage();
    // The folders that a repair left under a name of their own beside the package.
    std::vector<std::string> KeptFolders() const;
    // Whether some file beside the package (kept, or left under a private name) holds the bytes.
    bool BytesKeptBeside(const std::string& bytes) const;

    // Replaces the package by the encrypted one in a child process killed at the rename of that number (counted
    // over the moves aside, then the moves in), right after Prepare when it is negative, or once the commit is
    // done when it has fewer renames. Returns the phase it was killed in: "encrypting", "aside", "in" or
    // "replaced" (with throughFinish, "remove" at a removal of an original, or "finished").
    std::string KillAtRename(int rename, bool throughFinish = false);

    // The next start, with the job saved with these flags. Returns the text of the job's failure; empty when
    // the job was loaded.
    std::string Restart(const char* savedFlags = "21");
    // An engine of the next start, signed in at the stand-in, whose reports go to the log.
    std::unique_ptr<LibLocker::Locker> SignedInLocker(ProgressLog& log);
    // Starts the engine and waits for the end of its queue.
    static void RunQueue(LibLocker::Locker& locker, ProgressLog& log);
    // The last report of the job in the log.
    static Report LastReportOf(const ProgressLog& log, const CppUtils::Uuid& jobId);
    // A new in-place encryption (verification first) of the package runs to its end: its last report.
    Report EncryptInPlace(const std::string& package);

    // One whole package, the source as it was: every file with its bytes, and so every asset its packing list
    // names, with its size and hash, as the verifier finds; and the independent checker too, when asked.
    void ExpectPackageAsItWas(bool independentCheck = true);
    // Every original, with its bytes, in the package or in the folder of the originals.
    void ExpectNoOriginalLost();

    std::string base;
    std::string source;
    const std::string encrypted = temp / "encrypted";
    std::string work;
    std::string aside;
    std::string marker;
    const CppUtils::Uuid jobId = CppUtils::Uuid::Generate();
    const std::string token = "0123456789abcdef0123456789abcdef";
    Snapshot original;
    int renamesAside = 0; // the originals the commit moves aside
    int renamesIn = 0;    // the new files it moves in
};

} // namespace Orvane::Test
