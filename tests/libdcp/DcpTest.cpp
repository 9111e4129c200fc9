/*
 * Tests for Dcp covering loading with signature verification, asset lookups, id and file-info
 * updates, saving in both standards, and refusal of bad paths, bad numbers and duplicate ids. Each
 * test runs on the shared fixture packages. A test that edits a package first copies it into a
 * TempDir with _Copy, then changes one document in place with _Replace. Independent references
 * check the library's results: openssl for hashes, xmllint schemas for saved documents, and sorted
 * directory listings to confirm that no stray file remains. Most refusal tests expect a specific
 * exception type whose FilePath info names the offending document rather than the package folder.
 */
#include <LibDcp/Dcp.h>
#include <LibDcp/Exceptions.h>
#include <LibDcp/SafePath.h>

#include "support/XmlOracle.h"

#include <CppUtils/FileSystemUtils.h>

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <typeinfo>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace Orvane::LibDcp;
using Orvane::CppUtils::FileSystemUtils;
using Orvane::CppUtils::Uuid;
using Orvane::Test::ReadFileBytes;
using Orvane::Test::SharedPath;
using Orvane::Test::TempDir;

namespace fs = std::filesystem;

namespace {

// The fixture packages the looping tests run over; the thread test below relies on there being
// exactly three, giving 4 threads × 3 = 12 loads.
const char* const FIXTURES[] = {"smpte-plain", "interop-signed", "smpte-encrypted"};

std::string _Fixture(const std::string& name)
{
    // Fixtures are shared read-only data; every test that edits a package goes through _Copy
    // instead of touching these paths.
    return SharedPath("fixtures/dcp/" + name);
}

// A writable copy of a fixture package.
std::string _Copy(const TempDir& dir, const std::string& name)
{
    // The copy keeps the fixture's own folder name inside the temp folder, so document paths built
    // from it mirror the fixture's.
    const std::string path = dir / name;
    Orvane::Test::CopyTree(_Fixture(name), path);
    return path;
}

std::string _OpensslSha1(const std::string& path)
{
    std::string output;
    // Gives a reference hash computed outside the library: the binary SHA-1 digest is piped into
    // base64 with -A so the result sits on one line, the same form as a PKL Hash value.
    Orvane::Test::RunCommand("openssl dgst -sha1 -binary " + Orvane::Test::ShellQuote(path) + " | openssl base64 -A", &output);
    return output;
}

void _Replace(const std::string& path, const std::string& from, const std::string& to)
{
    std::string text = FileSystemUtils::ReadAllText(path);
    // Only the first occurrence is replaced; ASSERT_NE returns from this void helper when the text
    // is absent, so a pattern that no longer matches the fixture fails the test instead of leaving
    // the file unchanged.
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    // Binary mode with truncation writes the edited text back byte for byte, with no newline
    // translation and no leftover tail.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> _FileNames(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order; sorting makes two listings comparable with ==.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(DcpTest, FixturePackagesLoadWithVerificationAndTheirFileInfosMatchTheFiles)
{
    // Every fixture must load with full verification, list one PKL and one CPL, and report infos
    // that agree with both the PKL and the files on disk.
    for (const char* name : FIXTURES) {
        SCOPED_TRACE(name);
        Dcp dcp;
        dcp.Load(_Fixture(name));
        ASSERT_EQ(dcp.pkls.size(), 1u);
        ASSERT_EQ(dcp.cpls.size(), 1u);
        EXPECT_EQ(dcp.volIndex.index, 1);
        const std::vector<AssetFileInfo> infos = dcp.GetAssetFileInfos();
        // One info per ASSETMAP asset, so the counts must agree exactly.
        ASSERT_EQ(infos.size(), dcp.assetMap.assets.size());
        for (const AssetFileInfo& info : infos) {
            ASSERT_TRUE(info.path);
            const std::string file = _Fixture(name) + "/" + *info.path;
            // A PKL cannot hold its own hash, so its info carries none and is excluded from the
            // hash and size checks.
            if (info.id == dcp.pkls[0].id) {
                EXPECT_FALSE(info.hash);
                continue;
            }
            const Pkl::Asset& entry = dcp.pkls[0].GetAsset(info.id);
            ASSERT_TRUE(info.hash && info.size);
            EXPECT_EQ(*info.hash, entry.hash);
            EXPECT_EQ(*info.size, entry.size);
            // The checks against the file itself, and not only against the PKL, catch an info and
            // a PKL entry that agree but are both wrong.
            EXPECT_EQ(*info.hash, _OpensslSha1(file)) << file;
            EXPECT_EQ(*info.size, fs::file_size(file)) << file;
        }
    }
}

TEST(DcpTest, AssetTypesOfTheFixture)
{
    Dcp dcp;
    dcp.Load(_Fixture("smpte-plain"));
    // These are the fixture's PKL, CPL, picture and sound ids; each must map to the kind of
    // element that names it.
    EXPECT_EQ(dcp.GetAssetType(Uuid("d199d58b-5ef8-4d49-b270-07e590ccb280")), Dcp::PACKING_LIST);
    EXPECT_EQ(dcp.GetAssetType(Uuid("6affb8ee-0020-4dff-a53c-17652f6358ab")), Dcp::COMPOSITION_PLAYLIST);
    EXPECT_EQ(dcp.GetAssetType(Uuid("5407b210-4441-4e97-8b16-8bdc7c12da54")), Dcp::MAIN_PICTURE);
    EXPECT_EQ(dcp.GetAssetType(Uuid("97f0f352-5b77-48ee-a558-9df37717f4fa")), Dcp::MAIN_SOUND);
    try {
        // The ASSETMAP's own id is not one GetAssetType knows, so it throws NotFoundException with
        // this exact message.
        dcp.GetAssetType(dcp.assetMap.id);
        FAIL();
    } catch (const Orvane::CppUtils::NotFoundException& e) {
        EXPECT_STREQ(e.what(), "The given Id not found in the DCP");
    }
}

TEST(DcpTest, ChangedSignedPackageFailsWithThePathOfTheDocument)
{
    TempDir dir;
    const std::string package = _Copy(dir, "interop-signed");
    const std::string cpl = package + "/cpl_cbfd2bc0-21cf-4a8f-95d8-9cddcbe51296.xml";
    // One added character in the signed CPL breaks its signature; the exception must carry the
    // CPL's path rather than the package folder.
    _Replace(cpl, "<ContentTitleText>", "<ContentTitleText>x");
    try {
        Dcp().Load(package);
        FAIL();
    } catch (const SignatureFailureException& e) {
        EXPECT_EQ(e.GetInfo(ExceptionInfoKey::FilePath), cpl);
    }
    // The same edited package loads once verification is skipped, so the failure above came from
    // the signature alone.
    Dcp::LoadOptions skip;
    skip.skipSignatureVerification = true;
    EXPECT_NO_THROW(Dcp().Load(package, skip));
}

TEST(DcpTest, AssetMapFileChoice)
{
    TempDir dir;
    const std::string package = _Copy(dir, "smpte-plain");
    // Both present: the SMPTE name wins even when the other is garbage.
    std::ofstream(package + "/ASSETMAP") << "garbage";
    EXPECT_NO_THROW(Dcp().Load(package));

    // With both names gone, the error reports the Interop name ASSETMAP as the path it looked for.
    fs::remove(package + "/ASSETMAP");
    fs::remove(package + "/ASSETMAP.xml");
    try {
        Dcp().Load(package);
        FAIL();
    } catch (const Orvane::CppUtils::NotFoundException& e) {
        EXPECT_STREQ(e.what(), "Neither ASSETMAP nor ASSETMAP.xml file found");
        EXPECT_EQ(e.GetInfo(ExceptionInfoKey::FilePath), package + "/ASSETMAP");
    }
}

TEST(DcpTest, VolIndexMissingOrUnreadable)
{
    TempDir dir;
    const std::string package = _Copy(dir, "interop-signed");
    // An unreadable VOLINDEX must not stop the load.
    std::ofstream(package + "/VOLINDEX", std::ios::trunc) << "<broken";
    Dcp broken;
    EXPECT_NO_THROW(broken.Load(package));

    fs::remove(package + "/VOLINDEX");
    Dcp missing;
    missing.Load(package);
    // With no VOLINDEX at all, volIndex still reports index 1 and the Interop standard for this
    // package.
    EXPECT_EQ(missing.volIndex.index, 1);
    EXPECT_EQ(missing.volIndex.standard, DcpStandard::Interop);
}

TEST(DcpTest, ChunkPathsAreFileUrisOrRefused)
{
    TempDir dir;
    const std::string package = _Copy(dir, "smpte-plain");
    const std::string assetMap = package + "/ASSETMAP.xml";
    _Replace(assetMap, "<Path>pkl_", "<Path>file:///pkl_");
    Dcp dcp;
    dcp.Load(package);
    EXPECT_EQ(dcp.pkls.size(), 1u);

    struct Case {
        const char* path;
    };
    // The copy outside the package gives every escaping path, including the symlink, a real and
    // valid PKL to reach, so only the path check can refuse them.
    const std::string outside = dir / "outside.xml";
    fs::copy_file(package + "/pkl_d199d58b-5ef8-4d49-b270-07e590ccb280.xml", outside);
    fs::create_symlink(outside, package + "/link.xml");
    for (const std::string path : {"../outside.xml", "file:///../outside.xml", "/etc/passwd", "link.xml", "a/../../outside.xml"}) {
        SCOPED_TRACE(path);
        // Each case restarts from the fixture's untouched ASSETMAP, so only one path differs at a
        // time.
        std::ofstream(assetMap, std::ios::trunc) << FileSystemUtils::ReadAllText(_Fixture("smpte-plain") + "/ASSETMAP.xml");
        _Replace(assetMap, "<Path>pkl_d199d58b-5ef8-4d49-b270-07e590ccb280.xml", "<Path>" + path);
        EXPECT_THROW(Dcp().Load(package), UnsafePathException);
    }
}

TEST(DcpTest, MissingDocumentsNameTheirPaths)
{
    TempDir dir;
    const std::string package = _Copy(dir, "smpte-plain");
    const std::string cpl = package + "/cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml";
    // The CPL goes first: once the PKL is gone, nothing would lead the load to the CPL.
    fs::remove(cpl);
    try {
        Dcp().Load(package);
        FAIL();
    } catch (const Orvane::CppUtils::NotFoundException& e) {
        EXPECT_STREQ(e.what(), "Cpl XML file not found");
        EXPECT_EQ(e.GetInfo(ExceptionInfoKey::FilePath), cpl);
    }
    const std::string pkl = package + "/pkl_d199d58b-5ef8-4d49-b270-07e590ccb280.xml";
    // The CPL is still missing here, so getting the PKL error shows that packing lists are read
    // before the CPLs they list.
    fs::remove(pkl);
    try {
        Dcp().Load(package);
        FAIL();
    } catch (const Orvane::CppUtils::NotFoundException& e) {
        EXPECT_STREQ(e.what(), "Pkl XML file not found");
        EXPECT_EQ(e.GetInfo(ExceptionInfoKey::FilePath), pkl);
    }
}

TEST(DcpTest, UpdateSaveAndReloadInBothForms)
{
    struct Case {
        const char* fixture;
        DcpStandard standard;
    };
    // Each fixture is saved in its own standard and also converted to the other one.
    const Case cases[] = {
        {"smpte-plain", DcpStandard::Smpte},
        {"interop-signed", DcpStandard::Interop},
        {"smpte-plain", DcpStandard::Interop},
        {"interop-signed", DcpStandard::Smpte},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + (c.standard == DcpStandard::Smpte ? " as SMPTE" : " as Interop"));
        TempDir dir;
        const std::string package = _Copy(dir, c.fixture);
        Dcp dcp;
        dcp.Load(package);
        dcp.SetDcpStandard(c.standard);
        for (Reel& reel : dcp.cpls[0].reels) {
            // The SMPTE form needs the aspect ratio as a rational; an Interop CPL may give only the number.
            if (!reel.mainPicture->screenAspectRatioRational) {
                // The 185/100 rational is the 1.85 ratio, filled in only where the reel lacks one.
                reel.mainPicture->screenAspectRatioRational = Orvane::CppUtils::Math::Rational(185, 100);
            }
        }

        // Re-wrap every track under a new identifier, path, hash and size.
        std::vector<AssetFileInfo> updates;
        for (const Reel& reel : dcp.cpls[0].reels) {
            // Picture comes before sound for each reel, so updates[0] and updates[1] are the first
            // reel's picture and sound, as the checks after reloading assume.
            for (const Uuid& old : {reel.mainPicture->id, reel.mainSound->id}) {
                AssetFileInfo info;
                info.previousId = old;
                info.id = Uuid::Generate();
                info.path = "enc_" + info.id.ToString() + ".mxf";
                info.hash = "AAAAAAAAAAAAAAAAAAAAAAAAAAA=";
                info.size = 4242;
                updates.push_back(info);
            }
        }
        // Each update names the old id in previousId; the new id, path, hash and size must then
        // show in the reloaded ASSETMAP, PKL and CPL.
        dcp.UpdateAssetFileInfos(updates);
        // Into a fresh folder: a package converted to the other form must not find its old ASSETMAP name.
        const std::string source = package;
        const std::string out = dir / "out";
        fs::create_directory(out);
        dcp.Save(out);

        const bool smpte = c.standard == DcpStandard::Smpte;
        // SMPTE names its ASSETMAP and VOLINDEX with .xml, Interop without, and the reload must
        // find the right pair.
        const std::string assetMapFile = out + (smpte ? "/ASSETMAP.xml" : "/ASSETMAP");
        const std::string volIndexFile = out + (smpte ? "/VOLINDEX.xml" : "/VOLINDEX");
        std::string output;
        // Each saved document is validated against the schema of the standard it was converted to;
        // output collects xmllint's messages for the failure text.
        EXPECT_TRUE(Orvane::Test::XmllintValidates(assetMapFile, smpte ? "AM-429-9-2007.xsd" : "PROTO-ASDCP-AM-20040311.xsd", &output)) << output;
        const std::string pklFile = out + "/" + dcp.GetChunkPath(dcp.pkls[0].id);
        EXPECT_TRUE(Orvane::Test::XmllintValidates(pklFile, smpte ? "PKL-429-8-2007.xsd" : "PROTO-ASDCP-PKL-20040311.xsd", &output)) << output;
        const std::string cplFile = out + "/" + dcp.GetChunkPath(dcp.cpls[0].id);
        EXPECT_TRUE(Orvane::Test::XmllintValidates(cplFile, smpte ? "CPL-429-7-2006.xsd" : "PROTO-ASDCP-CPL-20040511.xsd", &output)) << output;
        // Only the SMPTE VOLINDEX is validated, and against the ASSETMAP schema; the Interop one
        // is only required to exist.
        if (smpte) {
            EXPECT_TRUE(Orvane::Test::XmllintValidates(volIndexFile, "AM-429-9-2007.xsd", &output)) << output;
        }
        EXPECT_TRUE(FileSystemUtils::IsFileExist(volIndexFile));

        Dcp again;
        again.Load(out);
        EXPECT_EQ(again.assetMap.standard, c.standard);
        EXPECT_EQ(again.pkls[0].standard, c.standard);
        EXPECT_EQ(again.cpls[0].standard, c.standard);
        for (const AssetFileInfo& update : updates) {
            const AssetFileInfo info = again.GetAssetFileInfo(update.id);
            EXPECT_EQ(info.path, update.path);
            EXPECT_EQ(info.hash, update.hash);
            EXPECT_EQ(info.size, update.size);
            // The ASSETMAP chunk length follows the new size, 4242.
            EXPECT_EQ(again.assetMap.GetAsset(update.id).chunks[0].length, std::optional<std::uint64_t>(4242));
            // After reloading, the previous id must no longer resolve to any file info.
            EXPECT_THROW(again.GetAssetFileInfo(*update.previousId), Orvane::CppUtils::NotFoundException);
        }
        const Reel& reel = again.cpls[0].reels[0];
        EXPECT_EQ(reel.mainPicture->id, updates[0].id);
        EXPECT_EQ(reel.mainPicture->hash, updates[0].hash);
        EXPECT_EQ(reel.mainSound->id, updates[1].id);
        // Only the four documents are in the folder, so Save writes no track files and leaves no
        // temporary file behind.
        EXPECT_EQ(_FileNames(out).size(), 4u); // CPL, PKL, ASSETMAP, VOLINDEX: no temporary file left
        (void)source;
    }
}

TEST(DcpTest, UpdateReachesEveryPklThatListsTheAsset)
{
    Dcp dcp;
    dcp.Load(_Fixture("smpte-plain"));
    // The copy keeps the same asset list under a new id, so both PKLs list the picture track.
    dcp.pkls.push_back(dcp.pkls[0]);
    dcp.pkls[1].id = Uuid::Generate();
    AssetFileInfo info;
    info.previousId = Uuid("5407b210-4441-4e97-8b16-8bdc7c12da54");
    info.id = Uuid::Generate();
    info.hash = "BBBBBBBBBBBBBBBBBBBBBBBBBBB=";
    info.size = 7;
    // The update carries no path, only a new id, hash and size; each PKL must pick up the hash and
    // size under the new id.
    dcp.UpdateAssetFileInfos({info});
    for (Pkl& pkl : dcp.pkls) {
        EXPECT_EQ(pkl.GetAsset(info.id).hash, *info.hash);
        EXPECT_EQ(pkl.GetAsset(info.id).size, 7u);
    }
}

// One file may stand in several elements of a reel; each of them comes to name it by its new id.
TEST(DcpTest, UpdateReachesEveryAssetOfAReelThatNamesTheFile)
{
    Dcp dcp;
    dcp.Load(_Fixture("smpte-plain"));
    const Uuid sound("97f0f352-5b77-48ee-a558-9df37717f4fa");
    Reel& reel = dcp.cpls[0].reels[0];
    // Every track-carrying member of the reel is pointed at the sound file's id, so a single
    // update must reach all of them.
    reel.mainPicture->id = sound;
    reel.mainSubtitle.emplace().id = sound;
    reel.closedCaptions.emplace(2);
    reel.closedCaptions->at(0).id = sound;
    reel.closedCaptions->at(1).id = sound;
    reel.auxData.emplace(1);
    reel.auxData->at(0).id = sound;
    reel.projectorData.emplace(1);
    reel.projectorData->at(0).id = sound;
    AssetFileInfo info;
    info.previousId = sound;
    info.id = Uuid::Generate();
    info.hash = "BBBBBBBBBBBBBBBBBBBBBBBBBBB=";
    dcp.UpdateAssetFileInfos({info});
    // projectorData is checked for its id only, below, so it stays out of this list of hash
    // checks.
    const std::vector<const Reel::TrackFileAsset*> tracks = {&*reel.mainPicture,          &*reel.mainSound,
                                                             &*reel.mainSubtitle,         &reel.closedCaptions->at(0),
                                                             &reel.closedCaptions->at(1), &reel.auxData->at(0)};
    for (const Reel::TrackFileAsset* asset : tracks) {
        EXPECT_EQ(info.id, asset->id);
        EXPECT_EQ(*info.hash, asset->hash.value_or(""));
    }
    EXPECT_EQ(info.id, reel.projectorData->at(0).id);
}

TEST(DcpTest, EntriesWithoutChunksAreReportedNotReadOutOfRange)
{
    Dcp dcp;
    dcp.Load(_Fixture("smpte-plain"));
    const Uuid video("5407b210-4441-4e97-8b16-8bdc7c12da54");
    // With its chunk list cleared the entry has no path, so lookup and update must throw
    // NotFoundException instead of reading chunks[0].
    dcp.assetMap.GetAsset(video).chunks.clear();
    EXPECT_THROW(dcp.GetAssetFileInfo(video), Orvane::CppUtils::NotFoundException);
    AssetFileInfo info;
    info.id = video;
    info.path = "x.mxf";
    EXPECT_THROW(dcp.UpdateAssetFileInfos({info}), Orvane::CppUtils::NotFoundException);
    try {
        // The fields are id, previousId, path, hash and size; an unknown id with no previousId is
        // reported with a message beginning "Asset with Id ".
        dcp.UpdateAssetFileInfos({AssetFileInfo{Uuid::Generate(), std::nullopt, std::nullopt, std::nullopt, std::nullopt}});
        FAIL();
    } catch (const Orvane::CppUtils::NotFoundException& e) {
        // rfind at position 0 tests only for a prefix, so the rest of the message may name the id.
        EXPECT_EQ(std::string(e.what()).rfind("Asset with Id ", 0), 0u);
    }
}

TEST(DcpTest, FailedSaveReplacesNothingAndLeavesNoTemporaryFile)
{
    TempDir dir;
    const std::string package = _Copy(dir, "smpte-plain");
    Dcp dcp;
    dcp.Load(package);
    const std::vector<std::string> before = _FileNames(package);
    const std::string assetMapBefore = FileSystemUtils::ReadAllText(package + "/ASSETMAP.xml");
    const std::string pklBefore = FileSystemUtils::ReadAllText(package + "/pkl_d199d58b-5ef8-4d49-b270-07e590ccb280.xml");

    // The CPL is written first; the PKL's target lies in a folder that does not exist.
    dcp.assetMap.GetAsset(dcp.pkls[0].id).chunks[0].path = "missing/pkl.xml";
    // The ASSETMAP is changed in memory too, so any partial write of it would show in the file.
    dcp.assetMap.issuer.text = "changed";
    EXPECT_THROW(dcp.Save(package), Orvane::CppUtils::IoErrorException);
    // An identical listing means no temporary or extra file, and the ASSETMAP and PKL bytes match
    // their state from before the save.
    EXPECT_EQ(_FileNames(package), before);
    EXPECT_EQ(FileSystemUtils::ReadAllText(package + "/ASSETMAP.xml"), assetMapBefore);
    EXPECT_EQ(FileSystemUtils::ReadAllText(package + "/pkl_d199d58b-5ef8-4d49-b270-07e590ccb280.xml"), pklBefore);
}

TEST(DcpTest, LookupsAndStandard)
{
    Dcp dcp;
    dcp.Load(_Fixture("interop-signed"));
    EXPECT_EQ(dcp.GetCpl(Uuid("cbfd2bc0-21cf-4a8f-95d8-9cddcbe51296")).id, Uuid("cbfd2bc0-21cf-4a8f-95d8-9cddcbe51296"));
    EXPECT_THROW(dcp.GetPkl(Uuid::Generate()), Orvane::CppUtils::NotFoundException);
    std::vector<std::shared_ptr<X509>> none;
    // An empty certificate list clears the signers of every PKL and CPL.
    dcp.SetSignerCertificates(none);
    EXPECT_TRUE(dcp.pkls[0].signerCertificates.empty());
    EXPECT_TRUE(dcp.cpls[0].signerCertificates.empty());
    // Removal by id empties both lists, leaving the package with no CPL and no PKL.
    dcp.RemoveCpl(Uuid("cbfd2bc0-21cf-4a8f-95d8-9cddcbe51296"));
    EXPECT_TRUE(dcp.cpls.empty());
    dcp.RemovePkl(Uuid("d87a950c-bd6f-41f6-90cc-56ccd673e131"));
    EXPECT_TRUE(dcp.pkls.empty());
}

TEST(DcpTest, PackagesLoadAndSaveOnSeveralThreadsAtOnce)
{
    TempDir dir;
    std::vector<std::thread> threads;
    std::atomic<int> loaded{0};
    // Each of the 4 threads loads and saves all three fixtures into a folder named by fixture and
    // thread number, so no two threads write to the same place.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (const char* name : FIXTURES) {
                Dcp dcp;
                dcp.Load(_Fixture(name));
                const std::string out = dir / (std::string(name) + std::to_string(t));
                fs::create_directory(out);
                dcp.Save(out);
                // The counter is atomic because all threads increment it; a run that ends with all
                // 12 counted saw no load or save throw.
                ++loaded;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(loaded.load(), 12);
}

TEST(DcpTest, AssetTypesAndUpdatesOfEveryReelMember)
{
    Dcp dcp;
    // A package built in memory without loading, so GetAssetType is checked on reel member kinds
    // the fixtures lack.
    Cpl cpl;
    cpl.id = Uuid::Generate();
    Reel reel;
    reel.id = Uuid::Generate();
    Reel::TimedTextTrackAsset subtitle;
    subtitle.id = Uuid::Generate();
    // A main subtitle flagged isCaption is reported as MAIN_CAPTION, not as a subtitle.
    subtitle.isCaption = true;
    reel.mainSubtitle = subtitle;
    Reel::TimedTextTrackAsset closed;
    closed.id = Uuid::Generate();
    reel.closedCaptions = std::vector<Reel::TimedTextTrackAsset>{closed};
    Reel::AuxDataTrackAsset atmos;
    atmos.id = Uuid::Generate();
    // The two data types differ only in their last digit; the first must report AUX_DATA and the
    // other OTHER_AUX_DATA.
    atmos.dataType = "urn:smpte:ul:060e2b34.04010105.0e090604.00000000";
    Reel::AuxDataTrackAsset other = atmos;
    other.id = Uuid::Generate();
    other.dataType = "urn:smpte:ul:060e2b34.04010105.0e090604.00000001";
    reel.auxData = std::vector<Reel::AuxDataTrackAsset>{atmos, other};
    Reel::MarkerAsset markers;
    markers.id = Uuid::Generate();
    reel.mainMarkers = markers;
    cpl.reels.push_back(reel);
    dcp.cpls.push_back(cpl);

    EXPECT_EQ(dcp.GetAssetType(subtitle.id), Dcp::MAIN_CAPTION);
    EXPECT_EQ(dcp.GetAssetType(closed.id), Dcp::CLOSED_SUBTITLE);
    EXPECT_EQ(dcp.GetAssetType(atmos.id), Dcp::AUX_DATA);
    EXPECT_EQ(dcp.GetAssetType(other.id), Dcp::OTHER_AUX_DATA);
    EXPECT_EQ(dcp.GetAssetType(cpl.id), Dcp::COMPOSITION_PLAYLIST);
    // Markers have no asset type here, yet the update below must still reach them.
    EXPECT_THROW(dcp.GetAssetType(markers.id), Orvane::CppUtils::NotFoundException);

    std::vector<AssetFileInfo> updates;
    for (const Uuid& old : {subtitle.id, closed.id, other.id, markers.id}) {
        AssetMap::Asset entry;
        entry.id = old;
        // Each id gets an ASSETMAP entry with one chunk of length 1, because updating an id with
        // no chunk throws.
        entry.chunks.push_back(AssetMap::Chunk{"x", std::nullopt, std::nullopt, std::uint64_t(1)});
        dcp.assetMap.assets.push_back(entry);
        // Fields in order: new id, previous id, no path, hash, size 9.
        updates.push_back(AssetFileInfo{Uuid::Generate(), old, std::nullopt, std::string("HASH"), std::uint64_t(9)});
    }
    dcp.UpdateAssetFileInfos(updates);
    const Reel& updated = dcp.cpls[0].reels[0];
    EXPECT_EQ(updated.mainSubtitle->id, updates[0].id);
    EXPECT_EQ(updated.mainSubtitle->hash, std::optional<std::string>("HASH"));
    EXPECT_EQ((*updated.closedCaptions)[0].id, updates[1].id);
    EXPECT_EQ((*updated.auxData)[1].id, updates[2].id);
    EXPECT_EQ((*updated.auxData)[1].hash, std::optional<std::string>("HASH"));
    EXPECT_EQ(updated.mainMarkers->id, updates[3].id);
    // The chunk length moves from 1 to the new size, 9.
    EXPECT_EQ(dcp.assetMap.GetAsset(updates[0].id).chunks[0].length, std::optional<std::uint64_t>(9));
}

namespace {

// One edit of one document of a copied package, and what loading the package must then report.
struct DocumentEdit {
    // Name of the document to edit, relative to the package folder.
    std::string file;
    // Text whose first occurrence is replaced; it must exist in the fixture, or _Replace fails its
    // assertion.
    std::string from;
    std::string to;
    // Pieces that must each appear in the exception's message.
    std::vector<std::string> inMessage;
};

void _ExpectRefusedWithFile(const DocumentEdit& edit)
{
    SCOPED_TRACE(edit.file + ": " + edit.to);
    TempDir dir;
    const std::string package = _Copy(dir, "smpte-plain");
    const std::string path = package + "/" + edit.file;
    _Replace(path, edit.from, edit.to);
    try {
        Dcp().Load(package);
        ADD_FAILURE() << "loaded";
    } catch (const SchemaValidationFailureException& e) {
        EXPECT_EQ(e.GetInfo(ExceptionInfoKey::FilePath), path);
        for (const std::string& part : edit.inMessage) {
            EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what() << " lacks " << part;
        }
    } catch (const std::exception& e) {
        // typeid names the unexpected exception type so the failure message shows what was thrown
        // instead.
        ADD_FAILURE() << typeid(e).name() << ": " << e.what();
    }
}

// File names of the smpte-plain fixture's PKL and CPL.
const char* const PLAIN_PKL = "pkl_d199d58b-5ef8-4d49-b270-07e590ccb280.xml";
const char* const PLAIN_CPL = "cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml";

} // namespace

TEST(DcpTest, NumbersBeyondTheirFieldFailWithTheElementAndTheFileNamed)
{
    // Here 18446744073709551616, 4294967296 and 2147483648 are 2^64, 2^32 and 2^31, one past the
    // top of a 64-bit unsigned, 32-bit unsigned and 32-bit signed value; the run of nines also
    // exceeds 64 bits.
    const DocumentEdit edits[] = {
        {"ASSETMAP.xml", "<Offset>0</Offset>", "<Offset>18446744073709551616</Offset>", {"Offset", "18446744073709551616"}},
        {"ASSETMAP.xml", "<Length>1373</Length>", "<Length>99999999999999999999999</Length>", {"Length"}},
        {"ASSETMAP.xml", "<VolumeIndex>1</VolumeIndex>", "<VolumeIndex>4294967296</VolumeIndex>", {"VolumeIndex", "4294967296"}},
        {"ASSETMAP.xml", "<VolumeCount>1</VolumeCount>", "<VolumeCount>2147483648</VolumeCount>", {"VolumeCount"}},
        {PLAIN_PKL, "<Size>8559</Size>", "<Size>18446744073709551616</Size>", {"Size", "18446744073709551616"}},
        {PLAIN_CPL, "<IntrinsicDuration>24</IntrinsicDuration>", "<IntrinsicDuration>18446744073709551616</IntrinsicDuration>",
         {"18446744073709551616"}},
    };
    for (const DocumentEdit& edit : edits) {
        _ExpectRefusedWithFile(edit);
    }
}

TEST(DcpTest, AnIdListedTwiceIsRefusedWithTheIdAndTheFileNamed)
{
    // The newline and six spaces must match the fixture text exactly, or _Replace fails its
    // assertion.
    const std::string pklAsset = "<Asset>\n      <Id>urn:uuid:d199d58b-5ef8-4d49-b270-07e590ccb280</Id>";
    const std::string cplEntry = "<Asset>\n      <Id>urn:uuid:6affb8ee-0020-4dff-a53c-17652f6358ab</Id>";
    const std::string cplEntryText =
        cplEntry + "<Hash>skI+5b/9LA/y6h0mcyxysJYanxI=</Hash><Size>8559</Size><Type>text/xml</Type></Asset>";
    const DocumentEdit edits[] = {
        // The ASSETMAP marks its packing list twice: it would be loaded, signed and written twice.
        {"ASSETMAP.xml", pklAsset,
         pklAsset + "<PackingList>true</PackingList><ChunkList><Chunk><Path>" + PLAIN_PKL +
             "</Path></Chunk></ChunkList></Asset><Asset><Id>urn:uuid:d199d58b-5ef8-4d49-b270-07e590ccb280</Id>",
         {"urn:uuid:d199d58b-5ef8-4d49-b270-07e590ccb280"}},
        // The packing list lists its CPL twice: two CPLs, two KDMs for one composition.
        {PLAIN_PKL, cplEntry, cplEntryText + cplEntry, {"urn:uuid:6affb8ee-0020-4dff-a53c-17652f6358ab"}},
    };
    // Each duplicate must be refused with a SchemaValidationFailureException that names the
    // duplicated id and the edited file.
    for (const DocumentEdit& edit : edits) {
        _ExpectRefusedWithFile(edit);
    }
}

TEST(DcpTest, ACompositionListedByTwoPackingListsIsLoadedOnce)
{
    TempDir dir;
    const std::string package = _Copy(dir, "smpte-plain");
    // The second PKL is the first with its id swapped everywhere, so it lists the same CPL under
    // its own id.
    const std::string secondPklId = "0c6a4d2e-7c1b-4f5e-9a8d-3b2f1e0d9c8b";
    const std::string secondPkl = std::string("pkl_") + secondPklId + ".xml";
    std::ofstream(package + "/" + secondPkl)
        << std::regex_replace(ReadFileBytes(package + "/" + PLAIN_PKL), std::regex("d199d58b-5ef8-4d49-b270-07e590ccb280"), secondPklId);
    // The new PKL goes at the head of the ASSETMAP's asset list, so it is read alongside the
    // original.
    _Replace(package + "/ASSETMAP.xml", "<AssetList>",
             "<AssetList><Asset><Id>urn:uuid:" + secondPklId + "</Id><PackingList>true</PackingList><ChunkList>"
             "<Chunk><Path>" + secondPkl + "</Path></Chunk></ChunkList></Asset>");

    Dcp dcp;
    dcp.Load(package);

    // Two packing lists load, but the CPL they share appears once.
    EXPECT_EQ(dcp.pkls.size(), 2u);
    ASSERT_EQ(dcp.cpls.size(), 1u);
    EXPECT_EQ(dcp.cpls[0].id, Uuid("6affb8ee-0020-4dff-a53c-17652f6358ab"));
}

// A check of the CPLs' bytes sees each CPL as its file holds it, with the id its packing list gives, before
// anything is parsed; what it throws ends the load, so a refused CPL is never parsed at all.
TEST(DcpTest, CplCheckSeesTheBytesThatAreParsedBeforeTheyAreParsed)
{
    TempDir dir;
    for (const char* name : FIXTURES) {
        SCOPED_TRACE(name);
        const std::string package = _Copy(dir, name);
        std::vector<std::pair<Uuid, std::string>> seen;
        Dcp::LoadOptions options;
        options.skipSignatureVerification = true;
        // The callback records the id and bytes it is given; they must match dcp.cpls in order and
        // equal the file on disk.
        options.checkCpl = [&seen](const Uuid& id, const std::vector<std::uint8_t>& bytes) {
            seen.emplace_back(id, std::string(bytes.begin(), bytes.end()));
        };
        Dcp dcp;
        dcp.Load(package, options);
        ASSERT_EQ(seen.size(), dcp.cpls.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].first, dcp.cpls[i].id);
            EXPECT_EQ(seen[i].second, ReadFileBytes(package + "/" + dcp.GetChunkPath(dcp.cpls[i].id)));
        }
    }

    const std::string package = _Copy(dir, "smpte-plain");
    // The CPL is broken so that parsing it would throw an XML or schema error; getting only the
    // callback's runtime_error shows the check ran before any parse.
    _Replace(package + "/" + PLAIN_CPL, "<CompositionPlaylist", "<NotAComposition");
    Dcp::LoadOptions options;
    options.checkCpl = [](const Uuid& id, const std::vector<std::uint8_t>&) {
        throw std::runtime_error("refused " + id.ToString());
    };
    Dcp dcp;
    try {
        dcp.Load(package, options);
        ADD_FAILURE() << "the package loaded";
    } catch (const XmlParsingFailureException& e) {
        ADD_FAILURE() << "parsed before it was checked: " << e.what();
    } catch (const SchemaValidationFailureException& e) {
        ADD_FAILURE() << "parsed before it was checked: " << e.what();
    } catch (const std::runtime_error& e) {
        // The id in the message is the bare ToString form, with no urn:uuid: prefix.
        EXPECT_EQ(std::string(e.what()), "refused 6affb8ee-0020-4dff-a53c-17652f6358ab");
    }
}
