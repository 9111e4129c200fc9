/*
 * Tests of KDM writing that build a `Kdm` model with three keys, save it for the fixture leaf
 * certificate, and check the result only with outside tools. xmllint checks structure and schema,
 * and openssl checks names, the serial, the thumbprint and the decrypted CipherValue blocks.
 * xmlsec1 signs the output, verifies the signature, and the signed text is loaded back. Further
 * tests cover the Interop form, optional elements, a table of save failures that must leave the
 * stream empty, and saving to a path. `MakeKdm`, `MakeKey` and `SaveText` make each test's input,
 * and `Openssl` runs a command, expects exit status 0 and returns its trimmed output.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <CppUtils/DateTime.h>
#include <CppUtils/OpenSsl/OpenSslUtils.h>
#include <CppUtils/OrvaneException.h>
#include <LibDcp/Kdm.h>

#include "KdmTestSupport.h"

namespace {

using namespace Orvane::Test;
using namespace Orvane::Test::KdmSupport;
using Orvane::CppUtils::DateTime;
using Orvane::CppUtils::IoErrorException;
using Orvane::CppUtils::Uuid;
using Orvane::CppUtils::OpenSsl::OpenSslUtils;
using Orvane::CppUtils::OpenSsl::X509Ptr;
using Orvane::LibDcp::DcpStandard;
using Orvane::LibDcp::Kdm;
using Orvane::LibDcp::UserText;
using KeyType = Kdm::Key::Type;

// Expected as both the root element's namespace and the MessageType text of an Interop KDM.
const std::string INTEROP_NAMESPACE = "http://www.digicine.com/PROTO-ASDCP-KDM-20040311#";
// The test expects this scope on the first two KeyType elements and `DOLBY_SCOPE` on the third,
// the MDEK key.
const std::string SMPTE_SCOPE = "http://www.smpte-ra.org/430-1/2006/KDM#kdm-key-type";
const std::string DOLBY_SCOPE = "http://www.dolby.com/cp850/2012/KDM#kdm-key-type";
// Compared as lower-case hex with the first 16 bytes of each decrypted Interop block, as
// `SMPTE_STRUCTURE_ID` is for SMPTE blocks.
const std::string INTEROP_STRUCTURE_ID = "01010000978" "3af89bc5ae7e9123abe52";
const std::string SMPTE_STRUCTURE_ID = "f1dc124460169a0e85bc300642f866ab";

std::string Trim(const std::string& text)
{
    // An all-blank text gives an empty string. Otherwise the length is last minus first plus one,
    // so "  ab\n" has first 2 and last 3 and gives "ab".
    const std::size_t begin = text.find_first_not_of(" \n\r\t");
    return begin == std::string::npos ? std::string() : text.substr(begin, text.find_last_not_of(" \n\r\t") - begin + 1);
}

// Lower-case hex is not what openssl prints; a serial number is compared as decimal text.
std::string Openssl(const std::string& command)
{
    std::string output;
    // A failing command only records a failed expectation; its output is still returned, so the
    // calling test goes on.
    EXPECT_EQ(0, RunCommand(command, &output)) << command << "\n" << output;
    return Trim(output);
}

// Bytes are seed + 7i, truncated to eight bits, so seed 50 gives 50, 57, 64, and so on. The
// distinct seeds make each key's bytes differ, so the per-index comparisons would catch keys
// written in the wrong order.
Kdm::Key MakeKey(KeyType type, std::uint8_t seed)
{
    Kdm::Key key;
    key.id = Uuid::Generate();
    key.type = type;
    for (std::size_t i = 0; i < key.key.size(); ++i) {
        key.key[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return key;
}

// Keys are added in the order MDIK, MDAK, MDEK, which the scope checks rely on. NotValidBefore is
// given with Z, and the tests expect it written as +00:00. NotValidAfter keeps its +02:00 offset.
Kdm MakeKdm(DcpStandard standard)
{
    Kdm kdm(true);
    kdm.standard = standard;
    kdm.compositionPlaylistId = Uuid::Generate();
    kdm.annotationText = UserText{std::nullopt, "Feature KDM"};
    kdm.contentTitleText = UserText{std::string("en"), "Feature_FTR_F_EN-XX_51_2K_20260101_SMPTE_OV"};
    kdm.issueDate = DateTime("2026-12-12T10:00:00+01:00");
    kdm.contentKeysNotValidBefore = DateTime("2026-12-12T00:00:00Z");
    kdm.contentKeysNotValidAfter = DateTime("2027-01-31T23:59:59+02:00");
    kdm.keys = {MakeKey(KeyType::MDIK, 1), MakeKey(KeyType::MDAK, 50), MakeKey(KeyType::MDEK, 100)};
    kdm.SetForensicMarkFlags({true, 0, false});
    return kdm;
}

// The certificate is only borrowed, so the caller's `X509Ptr` must outlive the call.
std::string SaveText(const Kdm& kdm, X509* certificate)
{
    Kdm::SaveOptions options;
    options.recipientCertificate = certificate;
    std::ostringstream stream;
    kdm.Save(stream, options);
    return stream.str();
}

std::string Element(const std::string& name)
{
    // Matches by local name at any depth, so the same query works whatever namespace or prefix the
    // SMPTE or Interop form uses.
    return "//*[local-name()='" + name + "']";
}

// The SHA-1 of the certificate's to-be-signed part, as openssl computes it.
std::string OpensslThumbprint(const TempDir& dir, X509* certificate)
{
    WriteText(dir / "recipient.pem", OpenSslUtils::GetX509Pem(certificate));
    // -strparse 4 parses from byte offset 4, just past a four-byte outer SEQUENCE header, so the
    // DER written out is the to-be-signed part that is hashed next.
    Openssl("openssl asn1parse -in " + ShellQuote(dir / "recipient.pem") + " -strparse 4 -noout -out " +
            ShellQuote(dir / "tbs.der"));
    Openssl("openssl dgst -sha1 -binary -out " + ShellQuote(dir / "tbs.sha1") + " " + ShellQuote(dir / "tbs.der"));
    return Hex(ReadFileBytes(dir / "tbs.sha1"));
}

TEST(KdmWriterTest, SmpteKdmValidatesVerifiesOnceSignedAndItsBlocksDecryptWithOpenssl)
{
    TempDir dir;
    X509Ptr leaf = LeafCertificate();
    const Kdm kdm = MakeKdm(DcpStandard::Smpte);
    const std::string text = SaveText(kdm, leaf.get());
    const std::string path = dir / "kdm.xml";
    WriteText(path, text);

    // Document structure, read by xmllint.
    EXPECT_EQ("3", XPath(path, "count(" + Element("TypedKeyId") + ")"));
    EXPECT_EQ("3", XPath(path, "count(" + Element("EncryptedKey") + ")"));
    EXPECT_EQ(SMPTE_SCOPE, XPath(path, "string((" + Element("KeyType") + ")[1]/@scope)"));
    EXPECT_EQ(SMPTE_SCOPE, XPath(path, "string((" + Element("KeyType") + ")[2]/@scope)"));
    EXPECT_EQ(DOLBY_SCOPE, XPath(path, "string((" + Element("KeyType") + ")[3]/@scope)"));
    EXPECT_EQ("MDEK", XPath(path, "string((" + Element("KeyType") + ")[3])"));
    EXPECT_EQ(kdm.keys[2].id.ToUrn(), XPath(path, "string((" + Element("KeyId") + ")[3])"));
    EXPECT_EQ(SMPTE_SCOPE, XPath(path, "string(" + Element("MessageType") + ")"));
    EXPECT_EQ("2026-12-12T00:00:00+00:00", XPath(path, "string(" + Element("ContentKeysNotValidBefore") + ")"));
    // `Save` itself adds no signature; one is added only later, by `SignWithLeaf`.
    EXPECT_EQ("0", XPath(path, "count(" + Element("Signature") + ")"));

    // Signer and Recipient name the certificate as openssl reads it.
    const std::string leafPem = dir / "leaf.pem";
    WriteText(leafPem, OpenSslUtils::GetX509Pem(leaf.get()));
    // RFC2253 is the name form the test expects in X509IssuerName, and substr drops the "issuer="
    // label.
    const std::string issuer =
        Openssl("openssl x509 -noout -issuer -nameopt RFC2253 -in " + ShellQuote(leafPem)).substr(strlen("issuer="));
    const std::string subject =
        Openssl("openssl x509 -noout -subject -nameopt RFC2253 -in " + ShellQuote(leafPem)).substr(strlen("subject="));
    const std::string serialHex =
        Openssl("openssl x509 -noout -serial -in " + ShellQuote(leafPem)).substr(strlen("serial="));
    // openssl prints the serial in hex, and the KDM carries it as decimal text. `stoull` throws
    // for a serial wider than 64 bits.
    const std::string serial = std::to_string(std::stoull(serialHex, nullptr, 16));
    // Both the Signer element and the Recipient's X509IssuerSerial must carry the same issuer and
    // serial.
    for (const std::string parent : {"Signer", "X509IssuerSerial"}) {
        EXPECT_EQ(issuer, XPath(path, "string(" + Element(parent) + "/*[local-name()='X509IssuerName'])")) << parent;
        EXPECT_EQ(serial, XPath(path, "string(" + Element(parent) + "/*[local-name()='X509SerialNumber'])")) << parent;
    }
    EXPECT_EQ(subject, XPath(path, "string(" + Element("X509SubjectName") + ")"));

    // Every block: 256 bytes of RSA-OAEP that openssl decrypts into the 138-byte layout.
    const std::string thumbprint = OpensslThumbprint(dir, leaf.get());
    const std::vector<std::string> cipherValues = CipherValues(text);
    ASSERT_EQ(3u, cipherValues.size());
    for (std::size_t i = 0; i < cipherValues.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string block = OpensslDecrypt(dir, cipherValues[i], LeafKeyPath());
        // block.bin is the Base64-decoded ciphertext left by `OpensslDecrypt`, and its size is
        // checked against 256 bytes.
        EXPECT_EQ(256u, ReadFileBytes(dir / "block.bin").size());
        // Field offsets add up as 16 (structure id) + 20 (thumbprint) + 16 (playlist id) + 4 (type
        // label) + 16 (key id) + 25 + 25 (dates) + 16 (key) = 138.
        ASSERT_EQ(138u, block.size());
        EXPECT_EQ(SMPTE_STRUCTURE_ID, Hex(block.substr(0, 16)));
        EXPECT_EQ(thumbprint, Hex(block.substr(16, 20)));
        EXPECT_EQ(Hex(kdm.compositionPlaylistId.GetBytes(), 16), Hex(block.substr(36, 16)));
        EXPECT_EQ(Kdm::GetKeyTypeLabel(kdm.keys[i].type), block.substr(52, 4));
        EXPECT_EQ(Hex(kdm.keys[i].id.GetBytes(), 16), Hex(block.substr(56, 16)));
        // Inside the block the Z date also appears as +00:00, at exactly 25 characters.
        EXPECT_EQ("2026-12-12T00:00:00+00:00", block.substr(72, 25));
        EXPECT_EQ("2027-01-31T23:59:59+02:00", block.substr(97, 25));
        EXPECT_EQ(Hex(kdm.keys[i].key.data(), 16), Hex(block.substr(122, 16)));
    }

    // Signed as the web service would, the text is schema-valid, verifies, and loads back.
    const std::string signedText = SignWithLeaf(dir, text);
    const std::string signedPath = dir / "signed-kdm.xml";
    WriteText(signedPath, signedText);
    std::string output;
    EXPECT_EQ(0, XmllintValidateKdm(dir, signedPath, &output)) << output;
    EXPECT_EQ(0, XmlsecVerifyKdm(signedPath, &output)) << output;

    // `RsaPtr` owns the key, and the raw pointer in the options stays valid only while
    // `privateKey` lives.
    Orvane::CppUtils::OpenSsl::RsaPtr privateKey = LeafPrivateKey();
    Kdm loaded(false);
    Kdm::LoadOptions options;
    options.recipientPrivateKey = privateKey.get();
    loaded.Load(signedPath, options);
    EXPECT_EQ(DcpStandard::Smpte, loaded.standard);
    // `MakeKdm` never assigns `messageId`, so whatever the constructor gave it must survive the
    // save and load.
    EXPECT_EQ(kdm.messageId, loaded.messageId);
    EXPECT_EQ(kdm.compositionPlaylistId, loaded.compositionPlaylistId);
    EXPECT_EQ(kdm.contentTitleText, loaded.contentTitleText);
    EXPECT_EQ(kdm.annotationText, loaded.annotationText);
    EXPECT_EQ(kdm.issueDate, loaded.issueDate);
    EXPECT_EQ(kdm.contentKeysNotValidBefore, loaded.contentKeysNotValidBefore);
    EXPECT_EQ(kdm.contentKeysNotValidAfter, loaded.contentKeysNotValidAfter);
    EXPECT_EQ(kdm.forensicMarkFlags, loaded.forensicMarkFlags);
    EXPECT_EQ(kdm.authorizedDeviceInfo.deviceListIdentifier, loaded.authorizedDeviceInfo.deviceListIdentifier);
    EXPECT_EQ(kdm.authorizedDeviceInfo.certificateThumbprints, loaded.authorizedDeviceInfo.certificateThumbprints);
    EXPECT_EQ(issuer, loaded.recipient.issuerName);
    EXPECT_EQ(serial, loaded.recipient.serialNumber);
    // `SignWithLeaf` embeds only leaf.pem, so exactly one signer certificate is expected.
    EXPECT_EQ(1u, loaded.signerCertificates.size());
    ASSERT_EQ(kdm.keys.size(), loaded.keys.size());
    for (std::size_t i = 0; i < kdm.keys.size(); ++i) {
        EXPECT_EQ(kdm.keys[i].id, loaded.keys[i].id);
        EXPECT_EQ(kdm.keys[i].type, loaded.keys[i].type);
        EXPECT_EQ(kdm.keys[i].key, loaded.keys[i].key);
    }
}

TEST(KdmWriterTest, InteropFormHasPlainKeyIdsAndShortBlocks)
{
    TempDir dir;
    X509Ptr leaf = LeafCertificate();
    Kdm kdm = MakeKdm(DcpStandard::Interop);
    // The same value makes a SMPTE save fail in the failure table, yet here three KeyIds and three
    // blocks are still expected.
    kdm.keys[1].type = static_cast<KeyType>(9); // not written in this form
    const std::string text = SaveText(kdm, leaf.get());
    const std::string path = dir / "kdm.xml";
    WriteText(path, text);

    EXPECT_EQ(INTEROP_NAMESPACE, XPath(path, "namespace-uri(/*)"));
    EXPECT_EQ(INTEROP_NAMESPACE, XPath(path, "string(" + Element("MessageType") + ")"));
    EXPECT_EQ("0", XPath(path, "count(" + Element("KDMRequiredExtensions") + ")"));
    EXPECT_EQ("0", XPath(path, "count(" + Element("AuthorizedDeviceInfo") + ")"));
    EXPECT_EQ("0", XPath(path, "count(" + Element("ForensicMarkFlagList") + ")"));
    EXPECT_EQ("0", XPath(path, "count(" + Element("TypedKeyId") + ")"));
    EXPECT_EQ("3", XPath(path, "count(" + Element("KeyIdList") + "/*[local-name()='KeyId'])"));
    EXPECT_EQ("1", XPath(path, "count(" + Element("RequiredExtensions") + "/*[local-name()='Recipient'])"));

    const std::vector<std::string> cipherValues = CipherValues(text);
    ASSERT_EQ(3u, cipherValues.size());
    for (std::size_t i = 0; i < cipherValues.size(); ++i) {
        const std::string block = OpensslDecrypt(dir, cipherValues[i], LeafKeyPath());
        // 134 is 138 minus the 4-byte type label, so the key id moves from 56 to 52 and every
        // later field moves 4 bytes earlier.
        ASSERT_EQ(134u, block.size());
        EXPECT_EQ(INTEROP_STRUCTURE_ID, Hex(block.substr(0, 16)));
        EXPECT_EQ(Hex(kdm.keys[i].id.GetBytes(), 16), Hex(block.substr(52, 16)));
        EXPECT_EQ("2026-12-12T00:00:00+00:00", block.substr(68, 25));
        EXPECT_EQ("2027-01-31T23:59:59+02:00", block.substr(93, 25));
        EXPECT_EQ(Hex(kdm.keys[i].key.data(), 16), Hex(block.substr(118, 16)));
    }
}

TEST(KdmWriterTest, OptionalElementsFollowTheModel)
{
    TempDir dir;
    X509Ptr leaf = LeafCertificate();
    Kdm kdm = MakeKdm(DcpStandard::Smpte);
    kdm.forensicMarkFlags.clear();
    kdm.authorizedDeviceInfo.certificateThumbprints.clear();
    kdm.annotationText.reset();
    // Written as given, without the test decoding it.
    kdm.contentAuthenticator = "YWJj";
    kdm.authorizedDeviceInfo.deviceListDescription = UserText{std::nullopt, "any device"};
    const std::string path = dir / "kdm.xml";
    WriteText(path, SaveText(kdm, leaf.get()));

    EXPECT_EQ("0", XPath(path, "count(" + Element("ForensicMarkFlagList") + ")"));
    EXPECT_EQ("1", XPath(path, "count(" + Element("DeviceList") + ")"));
    // With the thumbprints cleared, DeviceList is still written but has no children.
    EXPECT_EQ("0", XPath(path, "count(" + Element("DeviceList") + "/*)"));
    EXPECT_EQ("0", XPath(path, "count(" + Element("AnnotationText") + ")"));
    EXPECT_EQ("YWJj", XPath(path, "string(" + Element("ContentAuthenticator") + ")"));
    EXPECT_EQ("any device", XPath(path, "string(" + Element("DeviceListDescription") + ")"));
    // The language comes from the first member of the `UserText` set in `MakeKdm`.
    EXPECT_EQ("en", XPath(path, "string(" + Element("ContentTitleText") + "/@language)"));
}

// A certificate of its own key size, made by openssl.
X509Ptr MakeCertificate(const TempDir& dir, int bits)
{
    const std::string name = dir / ("cert-" + std::to_string(bits));
    // 2>&1 folds openssl's key-generation messages into the captured output. The key file is left
    // in dir and is not used again.
    Openssl("openssl req -x509 -newkey rsa:" + std::to_string(bits) + " -nodes -subj /CN=test -days 2 -keyout " +
            ShellQuote(name + ".key") + " -out " + ShellQuote(name + ".pem") + " 2>&1");
    return OpenSslUtils::GetX509FromPem(ReadFileBytes(name + ".pem"));
}

TEST(KdmWriterTest, FailuresAreReportedAndNothingIsWritten)
{
    TempDir dir;
    X509Ptr leaf = LeafCertificate();
    X509Ptr small = MakeCertificate(dir, 1024);
    X509Ptr large = MakeCertificate(dir, 4096);
    struct Case {
        const char* what;
        std::function<void(Kdm&)> change;
        X509* certificate;
        // The key-type case mirrors the Interop test, and the date value is one whose text the
        // writer rejects by length.
        std::string message; // a prefix for the OpenSSL failure, whose reason follows
    };
    const std::string PREFIX = "Failed to save KDM XML file: ";
    const std::vector<Case> cases = {
        {"no certificate", [](Kdm&) {}, nullptr, PREFIX + "Recipient certificate can not be NULL"},
        {"key type", [](Kdm& k) { k.keys[1].type = static_cast<KeyType>(9); }, leaf.get(), PREFIX + "Unsupported key type"},
        {"not valid before", [](Kdm& k) { k.contentKeysNotValidBefore = DateTime(253402300800LL, 0); }, leaf.get(),
         PREFIX + "length of Not valid befoe mismatch with the standard"},
        {"not valid after", [](Kdm& k) { k.contentKeysNotValidAfter = DateTime(253402300800LL, 0); }, leaf.get(),
         PREFIX + "length of Not valid after mismatch with the standard"},
        {"small key", [](Kdm&) {}, small.get(), PREFIX + "CipherValue encryption failed."},
        {"large key", [](Kdm&) {}, large.get(), PREFIX + "Length of ciphertext is not 256 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Kdm kdm = MakeKdm(DcpStandard::Smpte);
        c.change(kdm);
        Kdm::SaveOptions options;
        options.recipientCertificate = c.certificate;
        std::ostringstream stream;
        try {
            kdm.Save(stream, options);
            ADD_FAILURE() << "saved";
        } catch (const IoErrorException& e) {
            // A position of 0 means the message starts with the expected text; an OpenSSL reason
            // may follow it.
            EXPECT_EQ(0u, std::string(e.what()).find(c.message)) << e.what();
        }
        // On any failure nothing may reach the stream, so output is written only once the whole
        // document has been built.
        EXPECT_TRUE(stream.str().empty());
    }
}

TEST(KdmWriterTest, SavingToAPathReplacesTheFileOnlyOnSuccess)
{
    TempDir dir;
    X509Ptr leaf = LeafCertificate();
    const Kdm kdm = MakeKdm(DcpStandard::Smpte);
    const std::string path = dir / "kdm.xml";
    Kdm::SaveOptions options;
    options.recipientCertificate = leaf.get();
    kdm.Save(path, options);
    EXPECT_EQ(kdm.messageId.ToUrn(), XPath(path, "string(" + Element("MessageId") + ")"));

    const std::string before = ReadFileBytes(path);
    // Default options carry no certificate, so the save throws. The file's bytes must stay
    // unchanged, and ls -A must show no other file left behind.
    EXPECT_THROW(kdm.Save(path, Kdm::SaveOptions()), IoErrorException);
    EXPECT_EQ(before, ReadFileBytes(path));
    std::string listing;
    RunCommand("ls -A " + ShellQuote(dir.Path()), &listing);
    EXPECT_EQ("kdm.xml", Trim(listing));

    try {
        // A missing folder fails when the file is opened, with a message distinct from the "Failed
        // to save" ones.
        kdm.Save(dir / "missing/kdm.xml", options);
        ADD_FAILURE() << "saved into a missing folder";
    } catch (const IoErrorException& e) {
        EXPECT_EQ(0u, std::string(e.what()).find("Failed to open KDM XML file: ")) << e.what();
    }
}

} // namespace
