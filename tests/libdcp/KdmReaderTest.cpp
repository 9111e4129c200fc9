/*
 * Loads KDM fixtures, and texts edited from them, through the stream and path loaders. The tests
 * check what the reader fills in, which messages it fails with, and how it agrees with openssl and
 * xmlsec run as external commands. LoadText is the common path: it turns a verify flag into the
 * skip option and passes an optional recipient key, so each test chooses whether the signature
 * pass runs and whether keys get decrypted. Most edits use ReplaceOnce on the first match and load
 * with verification off, because any edit breaks the signature, and that failure would hide the
 * check under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <CppUtils/DateTime.h>
#include <CppUtils/OrvaneException.h>
#include <LibDcp/Exceptions.h>
#include <LibDcp/Kdm.h>

#include "KdmTestSupport.h"
#include "ThrownMessage.h"
#include "support/ExpectThrow.h"

namespace {

using namespace Orvane::Test;
using namespace Orvane::Test::KdmSupport;
using Orvane::CppUtils::DateTime;
using Orvane::CppUtils::InvalidOperationException;
using Orvane::CppUtils::IoErrorException;
using Orvane::CppUtils::NotFoundException;
using Orvane::CppUtils::OrvaneException;
using Orvane::CppUtils::Uuid;
using Orvane::CppUtils::OpenSsl::X509Ptr;
using Orvane::LibDcp::DcpStandard;
using Orvane::LibDcp::Kdm;
using Orvane::LibDcp::SignatureFailureException;
using Orvane::LibDcp::XmlParsingFailureException;
using KeyType = Kdm::Key::Type;

// Compared, as hex, with the first 16 bytes of every decrypted key block.
const std::string SMPTE_STRUCTURE_ID = "f1dc124460169a0e85bc300642f866ab";

// A null privateKey is allowed; the keys are then read with their ids and types but left as zero
// bytes.
Kdm LoadText(const std::string& text, bool verifySignature, RSA* privateKey)
{
    Kdm kdm(false);
    Kdm::LoadOptions options;
    options.skipSignatureVerification = !verifySignature;
    options.recipientPrivateKey = privateKey;
    std::istringstream stream(text);
    kdm.Load(stream, options);
    return kdm;
}

// True when no key byte was set, which tells an undecrypted key from a decrypted one.
bool IsZero(const Kdm::Key& key)
{
    return std::all_of(key.key.begin(), key.key.end(), [](std::uint8_t b) { return b == 0; });
}

TEST(KdmReaderTest, SignedSmpteKdmLoadsWithVerifiedSignatureAndDecryptedKeys)
{
    const std::string path = KdmFixture("smpte-kdm-2.xml");
    Orvane::CppUtils::OpenSsl::RsaPtr privateKey = LeafPrivateKey();
    Kdm kdm(false);
    Kdm::LoadOptions options;
    // Verification stays on, since default options do not skip it, so both the signature check and
    // decryption succeed here.
    options.recipientPrivateKey = privateKey.get();
    kdm.Load(path, options);

    EXPECT_EQ(DcpStandard::Smpte, kdm.standard);
    EXPECT_EQ(Uuid("30b00f08-6fcf-414a-8924-831fd4daf05d"), kdm.messageId);
    ASSERT_TRUE(kdm.annotationText);
    EXPECT_EQ("Test_FTR-1_F-133_EN-XX_MOS_2K_20251217_SMPTE_OV", kdm.annotationText->text);
    EXPECT_EQ("2025-12-17T23:46:43+01:00", kdm.issueDate.GetIso8601String(false));
    EXPECT_EQ(Uuid("67334526-342c-475d-bb64-d8fd8318f954"), kdm.compositionPlaylistId);
    EXPECT_EQ("Test_FTR-1_F-133_EN-XX_MOS_2K_20251217_SMPTE_OV", kdm.contentTitleText.text);
    EXPECT_FALSE(kdm.contentAuthenticator);
    EXPECT_EQ(DateTime("2018-04-17T17:46:18+00:00"), kdm.contentKeysNotValidBefore);
    EXPECT_EQ(DateTime("2028-04-10T17:46:18+00:00"), kdm.contentKeysNotValidAfter);
    EXPECT_EQ("dnQualifier=enjbKYhZ9JszBVjy71Lg9QrYmV4=,CN=.smpte-430-2.INTERMEDIATE.NOT_FOR_PRODUCTION,OU=example.org,"
              "O=example.org",
              kdm.recipient.issuerName);
    EXPECT_EQ("7", kdm.recipient.serialNumber);
    EXPECT_EQ("dnQualifier=MekIXGBkYdh28siMnnF/Zs2JeK8=,CN=CS.smpte-430-2.LEAF.NOT_FOR_PRODUCTION,OU=example.org,"
              "O=example.org",
              kdm.recipient.subjectName);
    EXPECT_EQ(Uuid("bf5b481b-1516-40f2-ba6c-4eca275083bc"), kdm.authorizedDeviceInfo.deviceListIdentifier);
    ASSERT_TRUE(kdm.authorizedDeviceInfo.deviceListDescription);
    EXPECT_EQ("smpte-430-2.LEAF.NOT_FOR_PRODUCTION", kdm.authorizedDeviceInfo.deviceListDescription->text);
    EXPECT_EQ(std::set<std::string>{"2jmj7l5rSw0yVb/vlWAYkK/YBwk="}, kdm.authorizedDeviceInfo.certificateThumbprints);
    // The fixture's flags read as picture disabled with an above-channel value of 0.
    const Kdm::ForensicMarkFlags flags = kdm.GetForensicMarkFlags();
    EXPECT_TRUE(flags.pictureDisable);
    EXPECT_EQ(0, flags.audioDisableAboveChannel);
    EXPECT_EQ(3u, kdm.signerCertificates.size());

    ASSERT_EQ(2u, kdm.keys.size());
    EXPECT_EQ(Uuid("8380c321-7412-405b-a725-e9251f2de4a5"), kdm.keys[0].id);
    EXPECT_EQ(KeyType::MDIK, kdm.keys[0].type);
    EXPECT_EQ(Uuid("79d60a9e-382f-4fc0-963f-5d643cd8fa7d"), kdm.keys[1].id);
    EXPECT_EQ(KeyType::MDAK, kdm.keys[1].type);
    // Only the first key's bytes are pinned here; the next test compares every key with openssl's
    // decryption.
    EXPECT_EQ("4536fe9ebd3835376edd93650e4691e9", Hex(kdm.keys[0].key.data(), kdm.keys[0].key.size()));
}

// Each key block, decrypted by openssl with the leaf key, states what the reader gives.
TEST(KdmReaderTest, KeysAndFieldsEqualTheBlocksOpensslDecrypts)
{
    struct Case {
        const char* fixture;
        bool verifySignature;
    };
    // The edited KDM's signature fails, its key blocks are intact.
    for (const Case& c : {Case{"smpte-kdm-2.xml", true}, Case{"smpte-kdm-easydcp.xml", false}}) {
        SCOPED_TRACE(c.fixture);
        TempDir dir;
        const std::string text = ReadFileBytes(KdmFixture(c.fixture));
        Orvane::CppUtils::OpenSsl::RsaPtr privateKey = LeafPrivateKey();
        const Kdm kdm = LoadText(text, c.verifySignature, privateKey.get());

        const std::vector<std::string> cipherValues = CipherValues(text);
        ASSERT_EQ(kdm.keys.size(), cipherValues.size());
        for (const std::string& cipherValue : cipherValues) {
            const std::string block = OpensslDecrypt(dir, cipherValue, LeafKeyPath());
            // Each decrypted block is 138 bytes and is read at fixed offsets: 16 bytes of
            // structure id at 0, the CPL id at 36, a four-character key type label at 52, the key
            // id at 56, two 25-character times at 72 and 97, and the 16 key bytes at 122.
            ASSERT_EQ(138u, block.size());
            EXPECT_EQ(SMPTE_STRUCTURE_ID, Hex(block.substr(0, 16)));
            EXPECT_EQ(kdm.compositionPlaylistId, Uuid(reinterpret_cast<const unsigned char*>(block.data() + 36)));
            // The key is found by the id inside the block, so the order of blocks in the document
            // does not matter to the check.
            const Kdm::Key& key = kdm.GetKey(Uuid(reinterpret_cast<const unsigned char*>(block.data() + 56)));
            EXPECT_EQ(block.substr(52, 4), Kdm::GetKeyTypeLabel(key.type));
            // Both times must equal, as instants, the validity period the reader stored.
            EXPECT_EQ(DateTime(block.substr(72, 25)), kdm.contentKeysNotValidBefore);
            EXPECT_EQ(DateTime(block.substr(97, 25)), kdm.contentKeysNotValidAfter);
            EXPECT_EQ(Hex(block.substr(122, 16)), Hex(key.key.data(), key.key.size()));
            EXPECT_FALSE(IsZero(key));
        }
    }
}

TEST(KdmReaderTest, EditedSignedKdmFailsSignatureVerificationAsXmlsecSays)
{
    std::string output;
    // xmlsec accepts the original fixture and rejects the edited one, so the library's failure
    // below agrees with an independent check.
    EXPECT_EQ(0, XmlsecVerifyKdm(KdmFixture("smpte-kdm-2.xml"), &output)) << output;
    EXPECT_NE(0, XmlsecVerifyKdm(KdmFixture("smpte-kdm-easydcp.xml"), &output)) << output;

    const std::string path = KdmFixture("smpte-kdm-easydcp.xml");
    Kdm kdm(false);
    try {
        // Default options verify the signature, so loading by path throws
        // SignatureFailureException carrying the path.
        kdm.Load(path, Kdm::LoadOptions());
        ADD_FAILURE() << "the edited KDM loaded";
    } catch (const SignatureFailureException& e) {
        EXPECT_EQ(0u, std::string(e.what()).find("Signature verification failed due to ")) << e.what();
        EXPECT_EQ(path, e.GetInfo("FilePath"));
    }

    // With verification skipped and no key, the edited document loads, showing that only its
    // signature is broken.
    const Kdm loaded = LoadText(ReadFileBytes(path), false, nullptr);
    EXPECT_EQ(Uuid("eece17de-77e8-4a55-9347-b6bab5724b9f"), loaded.compositionPlaylistId);
}

TEST(KdmReaderTest, WithoutPrivateKeyTheKeysKeepIdentifiersTypesAndZeroBytes)
{
    // The signature still verifies without a private key; only decryption is skipped.
    const Kdm kdm = LoadText(ReadFileBytes(KdmFixture("smpte-kdm-2.xml")), true, nullptr);
    ASSERT_EQ(2u, kdm.keys.size());
    EXPECT_EQ(KeyType::MDAK, kdm.keys[1].type);
    EXPECT_TRUE(IsZero(kdm.keys[0]) && IsZero(kdm.keys[1]));
}

TEST(KdmReaderTest, AcceptedVariationsOfTheDocument)
{
    const std::string original = ReadFileBytes(KdmFixture("smpte-kdm-2.xml"));
    // firstBlock runs from the first EncryptedKey start tag through its end tag, and 19 is the
    // length of </enc:EncryptedKey>. secondBlock is cut the same way from the text after
    // firstBlock.
    const std::string firstBlockStart = original.substr(original.find("<enc:EncryptedKey"));
    const std::string firstBlock = firstBlockStart.substr(0, firstBlockStart.find("</enc:EncryptedKey>") + 19);
    const std::string secondBlockStart = firstBlockStart.substr(firstBlock.size());
    const std::string secondBlock = secondBlockStart.substr(secondBlockStart.find("<enc:EncryptedKey"),
                                                            secondBlockStart.find("</enc:EncryptedKey>") + 19 -
                                                                secondBlockStart.find("<enc:EncryptedKey"));
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> edit;
    };
    const std::vector<Case> cases = {
        // The same instant written with another offset.
        {"offset", [](const std::string& t) {
             // Only the public element changes, to the same instant written as 18:46 in +01:00.
             // The block still holds the +00:00 text, so the two must be compared as instants.
             return ReplaceOnce(t, "2018-04-17T17:46:18+00:00</ContentKeysNotValidBefore>",
                                "2018-04-17T18:46:18+01:00</ContentKeysNotValidBefore>");
         }},
        // Blocks are matched by key id, not position.
        {"block order", [&](const std::string& t) {
             // A placeholder holds the first block's place, so the second replacement does not hit
             // the block just moved.
             std::string swapped = ReplaceOnce(t, firstBlock, "@FIRST@");
             swapped = ReplaceOnce(swapped, secondBlock, firstBlock);
             return ReplaceOnce(swapped, "@FIRST@", secondBlock);
         }},
        // A serial number beyond every fixed-width integer.
        {"long serial", [](const std::string& t) {
             // The 39-digit serial fits no fixed-width integer and must be kept as text.
             return ReplaceOnce(t, "<ds:X509SerialNumber>7</ds:X509SerialNumber>\n          </X509IssuerSerial>",
                                "<ds:X509SerialNumber>340282366920938463463374607431768211457</ds:X509SerialNumber>\n"
                                "          </X509IssuerSerial>");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Orvane::CppUtils::OpenSsl::RsaPtr privateKey = LeafPrivateKey();
        Kdm kdm(false);
        // Signature checking is off because every edit breaks the signature; the key is still
        // decrypted and matches the unedited value.
        ASSERT_NO_THROW(kdm = LoadText(c.edit(original), false, privateKey.get()));
        ASSERT_EQ(2u, kdm.keys.size());
        EXPECT_EQ("4536fe9ebd3835376edd93650e4691e9", Hex(kdm.keys[0].key.data(), kdm.keys[0].key.size()));
        EXPECT_FALSE(IsZero(kdm.keys[1]));
    }
    // Loaded again without a key to read the recipient serial exactly as written.
    Kdm kdm = LoadText(cases[2].edit(original), false, nullptr);
    EXPECT_EQ("340282366920938463463374607431768211457", kdm.recipient.serialNumber);
}

TEST(KdmReaderTest, MalformedDocumentsFailWithTheirOwnMessages)
{
    const std::string original = ReadFileBytes(KdmFixture("smpte-kdm-2.xml"));
    // The end of the first block followed by the start of the second. Adding 19 keeps the first
    // end tag, and the cut removes every later block up to </AuthenticatedPrivate>, leaving one
    // block for two key ids.
    const std::string secondBlockFrom = "</enc:EncryptedKey>\n    <enc:EncryptedKey";
    using Expect = void (*)(const std::function<void()>&, const std::string&);
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> edit;
        Expect expect;
        std::string message;
    };
    // Each edit changes one thing the reader checks. The expect function also fixes the exception
    // type: NotFoundException for an unknown key id and XmlParsingFailureException for a doctype.
    const std::vector<Case> cases = {
        {"key type case", [](const std::string& t) { return ReplaceOnce(t, ">MDIK<", ">mdik<"); },
         &ExpectThrowWithMessage<OrvaneException>, "Invalid key type 'mdik'"},
        {"missing block", [&](const std::string& t) {
             const std::size_t from = t.find(secondBlockFrom) + 19;
             const std::size_t to = t.find("</AuthenticatedPrivate>");
             return t.substr(0, from) + "\n  " + t.substr(to);
         },
         &ExpectThrowWithMessage<OrvaneException>, "Number of cipher blocks mismatch with the key ids."},
        {"algorithm", [](const std::string& t) { return ReplaceOnce(t, "#rsa-oaep-mgf1p\"", "#rsa-1_5\""); },
         &ExpectThrowWithMessage<OrvaneException>, "Encryption method has invalid algorithm"},
        {"short cipher", [](const std::string& t) {
             // Four Base64 characters decode to three bytes, which the reader refuses with the
             // length in its message.
             return std::regex_replace(t, std::regex("<enc:CipherValue>[^<]*</enc:CipherValue>"),
                                       "<enc:CipherValue>AAAA</enc:CipherValue>", std::regex_constants::format_first_only);
         },
         &ExpectThrowWithMessage<OrvaneException>, "Base64 decode failed, decoded length 3 bytes"},
        {"long cipher", [](const std::string& t) {
             // Replacing the padding with more characters lengthens the decoded value, to 261
             // bytes as the message states.
             return ReplaceOnce(t, "cfrGVP7OBgLv2Wxop02CYA==", "cfrGVP7OBgLv2Wxop02CYAAAAAAA");
         },
         &ExpectThrowWithMessage<OrvaneException>, "Base64 decode failed, decoded length 261 bytes"},
        {"not valid before", [](const std::string& t) {
             // The plain-text time changes while the time inside the encrypted block does not, so
             // the two no longer match.
             return ReplaceOnce(t, "2018-04-17T17:46:18+00:00", "2018-04-17T17:46:19+00:00");
         },
         &ExpectThrowWithMessage<OrvaneException>,
         "AuthenticatedPrivate NotValidBefore doesn't matched with AuthenticatedPublic."},
        {"not valid after", [](const std::string& t) {
             return ReplaceOnce(t, "2028-04-10T17:46:18+00:00", "2028-04-10T18:46:18+00:00");
         },
         &ExpectThrowWithMessage<OrvaneException>,
         "AuthenticatedPrivate NotValidAfter doesn't matched with AuthenticatedPublic."},
        {"cpl id", [](const std::string& t) {
             // One digit changes in the CPL id, which then no longer equals the id inside each
             // block.
             return ReplaceOnce(t, "67334526-342c-475d-bb64-d8fd8318f954", "67334526-342c-475d-bb64-d8fd8318f955");
         },
         &ExpectThrowWithMessage<OrvaneException>, "Cpl id mismatch in KDM."},
        {"key id", [](const std::string& t) {
             // The first plain-text occurrence of the key id changes by one digit, so no block
             // carries the listed id.
             return ReplaceOnce(t, "8380c321-7412-405b-a725-e9251f2de4a5", "8380c321-7412-405b-a725-e9251f2de4a6");
         },
         &ExpectThrowWithMessage<NotFoundException>, "The key id mismatch in KDM."},
        {"block twice", [&](const std::string& t) {
             // The second block is replaced by a copy of the first, so one key id has two blocks
             // and the other has none.
             const std::size_t first = t.find("<enc:EncryptedKey");
             const std::string block = t.substr(first, t.find("</enc:EncryptedKey>") + 19 - first);
             const std::size_t second = t.find("<enc:EncryptedKey", first + block.size());
             const std::size_t secondEnd = t.find("</enc:EncryptedKey>", second) + 19;
             return t.substr(0, second) + block + t.substr(secondEnd);
         },
         &ExpectThrowWithMessage<OrvaneException>,
         "More than one cipher block for the key id 8380c321-7412-405b-a725-e9251f2de4a5 in KDM."},
        {"doctype", [](const std::string& t) {
             // An internal doctype with an entity is refused by the validating parse.
             return ReplaceOnce(t, "<DCinemaSecurityMessage ", "<!DOCTYPE DCinemaSecurityMessage [<!ENTITY e \"x\">]>\n"
                                                                "<DCinemaSecurityMessage ");
         },
         &ExpectThrowWithMessage<XmlParsingFailureException>,
         "An error occurred during Kdm parsing : document type declarations are not allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Orvane::CppUtils::OpenSsl::RsaPtr privateKey = LeafPrivateKey();
        const std::string text = c.edit(original);
        // A fresh private key is passed for each case, so decryption runs and the block checks are
        // reached.
        c.expect([&] { LoadText(text, false, privateKey.get()); }, c.message);
    }
}

TEST(KdmReaderTest, SchemaAndParserErrorsOfTheValidatingPass)
{
    const std::string original = ReadFileBytes(KdmFixture("smpte-kdm-2.xml"));
    // Text that is not XML, a misspelt element and an invalid UUID character all fail the
    // validating pass.
    for (const std::string& text :
         {std::string("this is not XML"), ReplaceOnce(original, "<MessageId>", "<MessageID>"),
          ReplaceOnce(original, "<MessageId>urn:uuid:30b00f08", "<MessageId>urn:uuid:XXb00f08")}) {
        std::string message;
        try {
            LoadText(text, false, nullptr);
        } catch (const Orvane::LibDcp::SchemaValidationFailureException& e) {
            ADD_FAILURE() << "schema errors of a KDM are reported in its own words: " << e.what();
        } catch (const OrvaneException& e) {
            message = e.what();
        }
        // If nothing is thrown the message stays empty and find returns npos, so a document that
        // loads fails both checks.
        EXPECT_EQ(0u, message.find("Error occured in Kdm parsing. Errors = ")) << message;
        EXPECT_NE(std::string::npos, message.find(", FatalErrors = ")) << message;
    }
}

TEST(KdmReaderTest, SignaturePassFailures)
{
    const std::string original = ReadFileBytes(KdmFixture("smpte-kdm-2.xml"));
    // With verification on, renaming both the start and end tags of AuthenticatedPublic leaves the
    // signature pass nothing to verify.
    ExpectThrowWithMessage<SignatureFailureException>(
        [&] {
            std::string text = ReplaceOnce(original, "<AuthenticatedPublic ", "<Public ");
            LoadText(ReplaceOnce(text, "</AuthenticatedPublic>", "</Public>"), true, nullptr);
        },
        "Signature verification failed due to AuthenticatedPublic element not found");

    const std::string message = ThrownMessage([&] {
        LoadText(ReplaceOnce(original, "<DCinemaSecurityMessage ", "<!DOCTYPE x>\n<DCinemaSecurityMessage "), true,
                 nullptr);
    });
    // The signature pass words the doctype refusal with KDM in capitals, unlike the validating
    // pass's Kdm.
    EXPECT_EQ("An error occurred during KDM parsing : document type declarations are not allowed", message);

    // Text that is not XML fails in the signature pass, as collected parser errors.
    try {
        LoadText("this is not XML", true, nullptr);
        ADD_FAILURE() << "text that is not XML loaded";
    } catch (const Orvane::LibDcp::SchemaValidationFailureException& e) {
        // The exception type differs from the validating pass, which reports the same text as a
        // plain OrvaneException.
        EXPECT_EQ(0u, std::string(e.what()).find("Parsing KDM failed. FatalErrors: ")) << e.what();
    }

    // A changed signed value: the signature no longer verifies.
    std::string changed = ReplaceOnce(original, "<ContentTitleText>Test_FTR", "<ContentTitleText>Test_FTX");
    // Only the start of the message is fixed, since the verifier's reason follows it.
    EXPECT_EQ(0u, ThrownMessage([&] { LoadText(changed, true, nullptr); }).find("Signature verification failed due to "));
}

TEST(KdmReaderTest, BlockForAnotherRecipientCannotBeDecrypted)
{
    TempDir dir;
    std::string output;
    // A fresh 2048-bit RSA key made by openssl plays a recipient the blocks were not encrypted to.
    ASSERT_EQ(0, RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                                ShellQuote(dir / "other.key"),
                            &output))
        << output;
    Orvane::CppUtils::OpenSsl::RsaPtr otherKey =
        Orvane::CppUtils::OpenSsl::OpenSslUtils::GetRsaPrivateKeyFromPemFile(dir / "other.key", "");
    // Verification passes because the signature is untouched, so the failure comes from decrypting
    // with the wrong key.
    ExpectThrowWithMessage<OrvaneException>(
        [&] { LoadText(ReadFileBytes(KdmFixture("smpte-kdm-2.xml")), true, otherKey.get()); },
        "Unsupported payload with length -1");
}

// The published Interop schema declares its local elements unqualified, so an Interop message that it accepts
// has only its root in the Interop namespace.
TEST(KdmReaderTest, InteropKdmLoadsWithMdikKeysFromShortBlocks)
{
    TempDir dir;
    X509Ptr leaf = LeafCertificate();
    // Kdm(true) supplies generated ids and the device thumbprint before the fields are set for an
    // Interop message.
    Kdm written(true);
    written.standard = DcpStandard::Interop;
    written.compositionPlaylistId = Uuid::Generate();
    written.contentTitleText.text = "Interop feature";
    written.contentKeysNotValidBefore = DateTime("2026-01-01T00:00:00+01:00");
    written.contentKeysNotValidAfter = DateTime("2026-02-01T00:00:00+01:00");
    for (const KeyType type : {KeyType::MDIK, KeyType::MDAK}) {
        written.keys.emplace_back();
        written.keys.back().id = Uuid::Generate();
        written.keys.back().type = type;
        // The key bytes are 0x40 plus the type's value, so the two keys differ and each can be
        // matched after the round trip.
        written.keys.back().key.fill(static_cast<std::uint8_t>(0x40 + static_cast<int>(type)));
    }
    Kdm::SaveOptions saveOptions;
    saveOptions.recipientCertificate = leaf.get();
    std::ostringstream stream;
    written.Save(stream, saveOptions);
    // The empty default namespace on these two elements takes them and their children out of the
    // root's namespace.
    std::string text = ReplaceOnce(stream.str(), "<AuthenticatedPublic ", "<AuthenticatedPublic xmlns=\"\" ");
    text = ReplaceOnce(text, "<AuthenticatedPrivate ", "<AuthenticatedPrivate xmlns=\"\" ");
    // The document is signed again with the leaf key, naming the Id attributes of both sections so
    // that their references resolve.
    const std::string signedText =
        SignWithLeaf(dir, text, " --id-attr:Id AuthenticatedPublic --id-attr:Id AuthenticatedPrivate ");

    Orvane::CppUtils::OpenSsl::RsaPtr privateKey = LeafPrivateKey();
    const Kdm kdm = LoadText(signedText, true, privateKey.get());
    EXPECT_EQ(DcpStandard::Interop, kdm.standard);
    EXPECT_EQ(written.compositionPlaylistId, kdm.compositionPlaylistId);
    EXPECT_EQ("Interop feature", kdm.contentTitleText.text);
    // The serial number read back is that of the recipient certificate Save was given.
    EXPECT_EQ("7", kdm.recipient.serialNumber);
    ASSERT_EQ(2u, kdm.keys.size());
    for (std::size_t i = 0; i < kdm.keys.size(); ++i) {
        EXPECT_EQ(written.keys[i].id, kdm.keys[i].id);
        EXPECT_EQ(KeyType::MDIK, kdm.keys[i].type); // the Interop form carries no key type
        EXPECT_EQ(written.keys[i].key, kdm.keys[i].key);
    }
    // Device list and forensic flags are SMPTE-only and left as they were.
    EXPECT_TRUE(kdm.authorizedDeviceInfo.certificateThumbprints.empty());
    EXPECT_TRUE(kdm.forensicMarkFlags.empty());
}

TEST(KdmReaderTest, UnreadableFileFailsWithItsPath)
{
    TempDir dir;
    const std::string path = dir / "missing.xml";
    Kdm kdm(false);
    try {
        // A missing file fails at opening with IoErrorException, whose message has this prefix and
        // whose info names the path.
        kdm.Load(path, Kdm::LoadOptions());
        ADD_FAILURE() << "a missing file loaded";
    } catch (const IoErrorException& e) {
        EXPECT_EQ(0u, std::string(e.what()).find("Failed to open Kdm XML file : ")) << e.what();
        EXPECT_EQ(path, e.GetInfo("FilePath"));
    }
}

} // namespace
