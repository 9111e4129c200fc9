#pragma once

#include "support/StageTestSupport.h"

#include <LibLocker/DcpEncrypter.h>
#include <LibLocker/DralikClient.h>

#include <CppUtils/Uuid.h>

#include <StandIn.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Orvane::Test {

// A running stand-in with a signed-in client, a temporary folder and one call that runs an encryption.
class EncrypterFixture : public ::testing::Test {
protected:
    void SetUp() override { StartStandIn(""); }

    // (Re)starts the stand-in with the company chain of certsDir (empty: the fixture chain) and signs in.
    void StartStandIn(const std::string& certsDir);

    // A new id for every ASSETMAP entry of the package and for the ASSETMAP itself.
    static std::map<CppUtils::Uuid, CppUtils::Uuid> NewIdsFor(const std::string& dcpPath);
    // Signing pauses short enough for tests.
    static LibLocker::DcpEncrypter::Timing FastSigning();

    // One encryption with fresh ids (kept in lastIds) and fast signing unless a timing is given.
    void Encrypt(const std::string& source, const std::string& destination, StageReports* reports = nullptr,
                 const LibLocker::DcpEncrypter::Timing& timing = FastSigning());

    TempDir temp;
    std::map<CppUtils::Uuid, CppUtils::Uuid> lastIds;
    std::unique_ptr<StandIn> standIn;
    std::unique_ptr<LibLocker::DralikClient> client;
};

// Replaces the picture track file at `path` (a plain fixture file) by one of `frames` frames of about 40 KB
// under the same essence descriptor, so that hashing the re-wrapped file takes a while. The packing list's
// hash and size and the ASSETMAP's length are brought in line with the new file.
void LengthenPictureTrack(const std::string& path, int frames);
// The packing list entry that states listedHash for the file at `path` (a file of a package folder) takes the
// file's hash and size as it is now, and its ASSETMAP chunk its length: the package checks out again.
void ListFileAsItIs(const std::string& path, const std::string& listedHash);
// Copies the file into the package as `name` under the id, with its entries in the ASSETMAP and in the packing
// list `pklFile` (whose own length in the ASSETMAP follows).
void AddTrackFile(const std::string& package, const std::string& pklFile, const std::string& name,
                  const std::string& file, const std::string& id);

// Content keys of a KDM as (key id, key) in the order of its key blocks, decrypted by openssl (RSA-OAEP) with
// the fixture company key.
std::vector<std::pair<std::string, std::string>>
KdmContentKeyBlocks(const std::string& kdmXml, const std::string& keyPath = SharedPath("fixtures/certs/leaf.key"));
// The same by key id.
std::map<std::string, std::string> KdmContentKeys(const std::string& kdmXml,
                                                  const std::string& keyPath = SharedPath("fixtures/certs/leaf.key"));

// "<frame> <sha1>" lines and the frame count of a track file's essence, read by the KLV oracle (every MIC
// checked when a key is given).
std::string EssenceDigest(const std::string& mxfPath, const std::string& keyHex = "");

// The reference AS-DCP reader extracts every frame of the file, checking each HMAC with the key; returns
// its exit status (output in *output).
int AsdcpExtract(const std::string& mxfPath, const std::string& keyHex, const std::string& outDir,
                 std::string* output);

// The independent DCP checker's ERROR findings ("check: message"), except the fixture facts its README
// names for the fixture certificates. Extra arguments go to the checker (e.g. "-kdm FILE -key KEY").
std::vector<std::string> DcpCheckErrors(const std::string& dcpDir, const std::string& extraArguments = "");

// xmlsec1's verdict on an enveloped signature: empty when it verifies, else its output.
std::string XmlsecFailure(const std::string& path);

} // namespace Orvane::Test
