#include "support/EncrypterFixture.h"

#include "support/SignedInClient.h"

#include <LibLocker/Utils.h>

#include <LibDcp/Dcp.h>

#include <Mxf/TrackFileReader.h>
#include <Mxf/Writer.h>

#include "../libdcp/KdmTestSupport.h"

#include <filesystem>
#include <sstream>

using Orvane::CppUtils::Uuid;

namespace Orvane::Test {

namespace {

// The certificate facts of the shared fixture chain that the checker reports (see its README).
const char* const FIXTURE_FACT_CHECKS[] = {"check_certif_fields_encoding"};

} // namespace

namespace {

// Replaces the text between `open` and `close` at their first pair after `from`, within `end` (npos: anywhere).
bool _ReplaceElementAfter(std::string& text, std::size_t from, const std::string& open, const std::string& close,
                          const std::string& value, const std::string& end = std::string())
{
    // The search for `end` starts at `from`. If `end` is empty or not found, limit stays npos and
    // nothing bounds the search. In ListFileAsItIs this keeps a Size or Length from being taken
    // from the next Asset or Chunk when this one lacks it.
    const std::size_t limit = end.empty() ? std::string::npos : text.find(end, from);
    const std::size_t at = text.find(open, from);
    if (at == std::string::npos || (limit != std::string::npos && at > limit))
        return false;
    // Only the text between the open tag and the first close tag after it is replaced, and both
    // tags stay. For example, "<Hash>abc</Hash>" with value "xyz" becomes "<Hash>xyz</Hash>".
    const std::size_t valueAt = at + open.size();
    const std::size_t closeAt = text.find(close, valueAt);
    if (closeAt == std::string::npos)
        return false;
    text.replace(valueAt, closeAt - valueAt, value);
    return true;
}

std::string _Sha1(const std::string& file)
{
    // The progress callback ignores every report, so only the hash string is wanted.
    return LibLocker::Utils::GetSha1HashString(file, Uuid::NIL, [](const Uuid&, float) {});
}

} // namespace

void LengthenPictureTrack(const std::string& path, int frames)
{
    // The hash is taken before the file is replaced, because ListFileAsItIs finds the packing list
    // entry by this old value.
    const std::string oldHash = _Sha1(path);
    const std::string longer = path + ".longer";
    {
        Mxf::WriterInfo info;
        info.companyName = "Tests";
        info.productName = "LengthenPictureTrack";
        info.productVersion = "1.0";
        info.assetUuid = Mxf::Uid::Random();
        info.labelSet = Mxf::LabelSet::Smpte;
        // The writer takes the existing file's metadata, so the new file keeps its essence
        // descriptor; it gets a fresh random asset id.
        Mxf::TrackFileWriter writer(longer, Mxf::EssenceKind::Jpeg2000, Mxf::TrackFileReader(path).Metadata(), info);
        for (int i = 0; i < frames; ++i) {
            // Frame i is 40000 + i bytes long, and byte `at` is (at * 31 + i) cut to 8 bits. For
            // example, byte 3 of frame 2 is 95, so every frame differs in size and content.
            Mxf::Bytes frame(40000 + i);
            for (std::size_t at = 0; at < frame.size(); ++at) {
                frame[at] = static_cast<std::uint8_t>(at * 31 + i);
            }
            writer.WriteFrame(frame);
        }
        // The block ends the writer before its file is renamed over the original.
        writer.Finalize();
    }
    std::filesystem::rename(longer, path);
    ListFileAsItIs(path, oldHash);
}

void ListFileAsItIs(const std::string& path, const std::string& listedHash)
{
    const std::filesystem::path file(path);
    // The size as decimal text serves both the packing list's Size and the ASSETMAP's Length.
    const std::string size = std::to_string(std::filesystem::file_size(path));
    bool listed = false;
    // Every regular file of the package folder is read. A file that holds neither pattern is not
    // written.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        if (!entry.is_regular_file())
            continue;
        const std::string document = entry.path().string();
        std::string text = ReadFileText(document);
        bool changed = false;
        const std::size_t hashAt = text.find("<Hash>" + listedHash + "</Hash>");
        if (hashAt != std::string::npos) {
            // Size is searched after the Hash, and only up to "</Asset>". The file counts as
            // listed only when both Hash and Size were replaced.
            changed = _ReplaceElementAfter(text, hashAt, "<Hash>", "</Hash>", _Sha1(path)) &&
                      _ReplaceElementAfter(text, hashAt, "<Size>", "</Size>", size, "</Asset>");
            listed = listed || changed;
        }
        const std::size_t pathAt = text.find("<Path>" + file.filename().string() + "</Path>");
        if (pathAt != std::string::npos)
            changed = _ReplaceElementAfter(text, pathAt, "<Length>", "</Length>", size, "</Chunk>") || changed;
        if (changed)
            WriteFileText(document, text);
    }
    // In a void function, ASSERT_TRUE fails the test and returns when no file held the old hash.
    ASSERT_TRUE(listed) << "no packing list lists " << path;
}

void AddTrackFile(const std::string& package, const std::string& pklFile, const std::string& name,
                  const std::string& file, const std::string& id)
{
    const std::string copy = package + "/" + name;
    // With default options copy_file throws if `name` already exists in the package.
    std::filesystem::copy_file(file, copy);
    const std::string size = std::to_string(std::filesystem::file_size(copy));
    const std::string pkl = package + "/" + pklFile;
    // The ASSETMAP's Length for the packing list is found by its old value, so that size must be
    // read before the packing list grows.
    const std::string pklSize = std::to_string(std::filesystem::file_size(pkl));
    // The new Asset is added last in the packing list's AssetList, with its SHA-1 in base64 from
    // openssl.
    EditFile(pkl, "</AssetList>",
             "<Asset><Id>urn:uuid:" + id + "</Id><Hash>" + OpensslSha1Base64(copy) + "</Hash><Size>" + size +
                 "</Size><Type>application/mxf</Type></Asset></AssetList>");
    const std::string assetMap =
        package + (std::filesystem::exists(package + "/ASSETMAP.xml") ? "/ASSETMAP.xml" : "/ASSETMAP");
    EditFile(assetMap, "<Length>" + pklSize + "</Length>",
             "<Length>" + std::to_string(std::filesystem::file_size(pkl)) + "</Length>");
    // The new chunk covers the whole copy: volume 1, offset 0, length its size.
    EditFile(assetMap, "</AssetList>",
             "<Asset><Id>urn:uuid:" + id + "</Id><ChunkList><Chunk><Path>" + name +
                 "</Path><VolumeIndex>1</VolumeIndex><Offset>0</Offset><Length>" + size +
                 "</Length></Chunk></ChunkList></Asset></AssetList>");
}

void EncrypterFixture::StartStandIn(const std::string& certsDir)
{
    client.reset();
    standIn.reset();
    standIn = std::make_unique<StandIn>(certsDir);
    client = MakeSignedInClient(*standIn);
}

std::map<Uuid, Uuid> EncrypterFixture::NewIdsFor(const std::string& dcpPath)
{
    LibDcp::Dcp dcp;
    LibDcp::Dcp::LoadOptions options;
    // Only the ASSETMAP's ids are read, so signatures are not checked.
    options.skipSignatureVerification = true;
    dcp.Load(dcpPath, options);
    // The ASSETMAP's own id is mapped too. An id listed twice keeps the last fresh Uuid given to
    // it.
    std::map<Uuid, Uuid> ids{{dcp.assetMap.id, Uuid::Generate()}};
    for (const LibDcp::AssetMap::Asset& asset : dcp.assetMap.assets) {
        ids[asset.id] = Uuid::Generate();
    }
    return ids;
}

LibLocker::DcpEncrypter::Timing EncrypterFixture::FastSigning()
{
    LibLocker::DcpEncrypter::Timing timing;
    // The encrypter polls signing and checks for a stop every 20 ms, and waits at most 60 s for a
    // signature.
    timing.signingPoll = std::chrono::milliseconds(20);
    timing.stopCheckInterval = std::chrono::milliseconds(20);
    timing.signingWaitLimit = std::chrono::seconds(60);
    return timing;
}

void EncrypterFixture::Encrypt(const std::string& source, const std::string& destination, StageReports* reports,
                               const LibLocker::DcpEncrypter::Timing& timing)
{
    // When no reports object is given, this local one collects the reports and drops them. It is
    // declared before the encrypter, so it outlives it.
    StageReports ignored;
    // lastIds is replaced before the run, so it holds this run's ids even when Encrypt throws.
    lastIds = NewIdsFor(source);
    LibLocker::DcpEncrypter encrypter;
    encrypter.SetStatusFunction((reports ? reports : &ignored)->Function());
    encrypter.SetTiming(timing);
    encrypter.Encrypt(source, destination, *client, lastIds);
}

std::vector<std::pair<std::string, std::string>> KdmContentKeyBlocks(const std::string& kdmXml,
                                                                     const std::string& keyPath)
{
    // Key block: structure id 16, signer thumbprint 20, CPL id 16, key type 4, key id 16, two dates of 25, key 16.
    constexpr std::size_t KEY_ID_OFFSET = 56;
    // 56 + 16 (key id) + 25 + 25 (the dates) = 122.
    constexpr std::size_t KEY_OFFSET = 122;
    // 122 + 16 (the key) = 138.
    constexpr std::size_t BLOCK_SIZE = 138;
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> keys;
    // Each CipherValue of the KDM decrypts to one key block.
    for (const std::string& value : KdmSupport::CipherValues(kdmXml)) {
        const std::string block = KdmSupport::OpensslDecrypt(dir, value, keyPath);
        EXPECT_EQ(BLOCK_SIZE, block.size());
        // A block of the wrong size fails the expectation and is skipped, so fewer pairs than
        // cipher values may come back.
        if (block.size() != BLOCK_SIZE) {
            continue;
        }
        const std::string id = KdmSupport::Hex(block.substr(KEY_ID_OFFSET, 16));
        // The 32 hex digits are grouped 8-4-4-4-12 as UUID text.
        const std::string uuid = id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" +
                                 id.substr(16, 4) + "-" + id.substr(20);
        keys.emplace_back(uuid, KdmSupport::Hex(block.substr(KEY_OFFSET, 16)));
    }
    return keys;
}

std::map<std::string, std::string> KdmContentKeys(const std::string& kdmXml, const std::string& keyPath)
{
    const auto blocks = KdmContentKeyBlocks(kdmXml, keyPath);
    // If a key id repeats, the map keeps its first key, since std::map insertion does not
    // overwrite.
    return std::map<std::string, std::string>(blocks.begin(), blocks.end());
}

std::string EssenceDigest(const std::string& mxfPath, const std::string& keyHex)
{
    std::string output;
    // stderr is discarded, and the key argument is added only when one is given.
    const int status = RunCommand(ShellQuote(SharedPath("tools/mxf-essence-digest")) + " --klv " + ShellQuote(mxfPath) +
                                      (keyHex.empty() ? "" : " " + keyHex) + " 2>/dev/null",
                                  &output);
    EXPECT_EQ(0, status) << mxfPath << "\n" << output;
    // Only the frame lines and the count: the oracle adds a line on its checks when it decrypts.
    std::istringstream in(output);
    std::string digest;
    for (std::string line; std::getline(in, line);) {
        // For example, a line "12 <sha1>" and the line "frames 24" are kept.
        if (!line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) || line.rfind("frames ", 0) == 0)) {
            digest += line + "\n";
        }
    }
    return digest;
}

int AsdcpExtract(const std::string& mxfPath, const std::string& keyHex, const std::string& outDir, std::string* output)
{
    // Each frame is written under outDir with the prefix "frame". The key is passed unquoted.
    return RunCommand(ShellQuote(SharedPath("tools/asdcplib/asdcp-test")) + " -x " + ShellQuote(outDir + "/frame") +
                          " -k " + keyHex + " -m " + ShellQuote(mxfPath),
                      output);
}

std::vector<std::string> DcpCheckErrors(const std::string& dcpDir, const std::string& extraArguments)
{
    TempDir dir;
    std::string output;
    // The checker's exit status is not read; the report file is. If the file is missing, json.load
    // raises in the next command and its nonzero status fails the expectation.
    RunCommand(ShellQuote(SharedPath("tools/dcp-check")) + " " + ShellQuote(dcpDir) + " " + extraArguments +
                   " -format json > " + ShellQuote(dir / "report.json"),
               &output);
    std::string lines;
    // The filter prints "name: message" for each error whose criticality is ERROR. Newlines in
    // messages become spaces, so each error takes one line.
    const int status = RunCommand(
        "python3 -c 'import json,sys\n"
        "for check in json.load(open(sys.argv[1]))[\"checks\"]:\n"
        "    for error in check.get(\"errors\") or []:\n"
        "        if error.get(\"criticality\") == \"ERROR\":\n"
        "            print(check[\"name\"] + \": \" + error[\"message\"].replace(\"\\n\", \" \"))\n' " +
            ShellQuote(dir / "report.json"),
        &lines);
    EXPECT_EQ(0, status) << "dcp-check gave no report: " << output << lines;
    std::vector<std::string> errors;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        bool fixtureFact = false;
        // A line is dropped when it begins with a listed check name followed by a colon.
        for (const char* check : FIXTURE_FACT_CHECKS) {
            fixtureFact = fixtureFact || line.rfind(std::string(check) + ":", 0) == 0;
        }
        if (!fixtureFact) {
            errors.push_back(line);
        }
    }
    return errors;
}

std::string XmlsecFailure(const std::string& path)
{
    std::string output;
    const int status = RunCommand("xmlsec1 --verify --insecure --enabled-key-data x509 " + ShellQuote(path), &output);
    // Success needs both exit status 0 and "OK" somewhere in the output.
    return status == 0 && output.find("OK") != std::string::npos ? std::string() : output;
}

} // namespace Orvane::Test
