// Enveloped-signature verification, checked against xmlsec1 on the same files.
#include <LibDcp/Cpl.h>
#include <LibDcp/Exceptions.h>
#include <LibDcp/Kdm.h>
#include <LibDcp/Pkl.h>
#include <LibDcp/Utils.h>
#include <LibDcp/XmlDocumentParser.h>

#include "support/XmlOracle.h"

#include <CppUtils/FileSystemUtils.h>

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <typeinfo>

using namespace Orvane::LibDcp;
using Orvane::CppUtils::FileSystemUtils;
using Orvane::Test::SharedPath;
using Orvane::Test::TempDir;

namespace {

const char* const INTEROP_PKL = "fixtures/dcp/interop-signed/pkl_d87a950c-bd6f-41f6-90cc-56ccd673e131.xml";
const char* const ENCRYPTED_PKL = "fixtures/dcp/smpte-encrypted/pkl_5203f3d4-9d62-4062-8bf1-7a114eff99df.xml";

// Replaces only the first occurrence. When `from` is missing it records a failure without aborting
// and returns the text unchanged.
std::string _Replace(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A copy of the interop PKL with one edit, written into the folder.
std::string _EditedCopy(const TempDir& dir, const std::string& from, const std::string& to)
{
    const std::string path = dir / "pkl.xml";
    // Binary mode writes the bytes exactly as read; any change inside the signed content would
    // make verification fail.
    std::ofstream(path, std::ios::binary) << _Replace(FileSystemUtils::ReadAllText(SharedPath(INTEROP_PKL)), from, to);
    return path;
}

// Returns the message of the expected SignatureFailureException after checking that it carries the
// path. Any other exception type escapes and fails the test, and a successful load records a
// failure and returns an empty string.
std::string _LoadFailure(const std::string& path)
{
    try {
        Pkl().Load(path);
    } catch (const SignatureFailureException& e) {
        EXPECT_EQ(e.GetInfo(ExceptionInfoKey::FilePath), path);
        return e.what();
    }
    ADD_FAILURE() << "no SignatureFailureException";
    return std::string();
}

} // namespace

// Both signed fixtures must pass here and with xmlsec1, so the two verifiers agree on the accepted
// case.
TEST(SignatureTest, SignedFixturesVerifyHereAndWithXmlsec1)
{
    for (const char* file : {INTEROP_PKL, ENCRYPTED_PKL}) {
        SCOPED_TRACE(file);
        Pkl pkl;
        EXPECT_NO_THROW(pkl.Load(SharedPath(file)));
        std::string output;
        EXPECT_TRUE(Orvane::Test::Xmlsec1Verifies(SharedPath(file), &output)) << output;
    }
}

// One changed base64 character in a signed asset hash must fail both verifiers. Only the message
// prefix is fixed; the cause that follows comes from verification.
TEST(SignatureTest, OneChangedCharacterFailsHereAndWithXmlsec1)
{
    TempDir dir;
    const std::string path = _EditedCopy(dir, "<Hash>42m6Sxyk", "<Hash>42m6Sxyj");
    const std::string message = _LoadFailure(path);
    EXPECT_EQ(message.rfind("Signature verification failed due to ", 0), 0u) << message;
    std::string output;
    EXPECT_FALSE(Orvane::Test::Xmlsec1Verifies(path, &output)) << output;
}

// The comment splits the hash text into two text nodes. The loaded hash joins them back, and
// canonicalization leaves the comment out, so xmlsec1 still accepts the digest.
TEST(SignatureTest, ACommentInsideASignedValueChangesNeitherTheSignatureNorTheValue)
{
    TempDir dir;
    const std::string path = _EditedCopy(dir, "<Hash>42m6Sxyk", "<Hash>42m6<!-- note -->Sxyk");
    Pkl pkl;
    pkl.Load(path);
    EXPECT_EQ(pkl.assets[1].hash, "42m6Sxyk+CT/aq0dEnjGXX//AjA=");
    std::string output;
    EXPECT_TRUE(Orvane::Test::Xmlsec1Verifies(path, &output)) << output;
}

TEST(SignatureTest, TheSignerIsFoundByTheFieldsOfEachCertificate)
{
    const std::string original = FileSystemUtils::ReadAllText(SharedPath(INTEROP_PKL));
    // keyInfo is the offset just past the opening tag and keyInfoEnd is the offset of the closing
    // tag, so the text between them is the KeyInfo content.
    const std::size_t keyInfo = original.find("<dsig:KeyInfo>") + std::string("<dsig:KeyInfo>").size();
    const std::size_t keyInfoEnd = original.find("</dsig:KeyInfo>");
    std::vector<std::string> entries;
    // Splits that content at each closing X509Data tag. This works because the fixture's KeyInfo
    // holds only X509Data entries, three of them as asserted below.
    for (std::size_t at = keyInfo; at < keyInfoEnd;) {
        const std::size_t end = original.find("</dsig:X509Data>", at) + std::string("</dsig:X509Data>").size();
        entries.push_back(original.substr(at, end - at));
        at = end;
    }
    ASSERT_EQ(entries.size(), 3u);
    // KeyInfo is outside the signed content: reorder it, drop the issuer-serial claims beside the
    // certificates and put a key name first. The Signer's certificate is still found by its own fields.
    std::string reordered = "<dsig:KeyName>whoever</dsig:KeyName>";
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        std::string entry = *it;
        const std::size_t from = entry.find("<dsig:X509IssuerSerial>");
        const std::size_t to = entry.find("</dsig:X509IssuerSerial>") + std::string("</dsig:X509IssuerSerial>").size();
        entry.erase(from, to - from);
        reordered += entry;
    }
    TempDir dir;
    const std::string path = dir / "pkl.xml";
    // Rebuilds the file as the text up to the KeyInfo content, then the reordered entries, then
    // everything from the closing tag on.
    std::ofstream(path, std::ios::binary) << original.substr(0, keyInfo) + reordered + original.substr(keyInfoEnd);
    Pkl pkl;
    EXPECT_NO_THROW(pkl.Load(path));
    // All three certificates are still collected despite the new order and the extra KeyName.
    EXPECT_EQ(pkl.signerCertificates.size(), 3u);
}

// The serial in the first case is 2^128 + 7, whose low 64 bits equal the original 7, so only a
// full-width comparison tells them apart. Non-numeric text fails conversion, a changed issuer name
// fails the lookup, and a file reference is refused as outside the document.
TEST(SignatureTest, SignerWithoutMatchingCertificateFails)
{
    struct Case {
        const char* from;
        const char* to;
        const char* message;
    };
    const Case cases[] = {
        // A serial far beyond 64 bits is compared as a number, never truncated.
        {"<dsig:X509SerialNumber>7</dsig:X509SerialNumber></dsig:X509IssuerSerial><dsig:X509SubjectName>",
         "<dsig:X509SerialNumber>340282366920938463463374607431768211463</dsig:X509SerialNumber></dsig:X509IssuerSerial><dsig:X509SubjectName>",
         "Signature verification failed due to signer certificate not found"},
        {"<dsig:X509SerialNumber>7</dsig:X509SerialNumber></dsig:X509IssuerSerial><dsig:X509SubjectName>",
         "<dsig:X509SerialNumber>seven</dsig:X509SerialNumber></dsig:X509IssuerSerial><dsig:X509SubjectName>",
         "Signature verification failed due to Failed to convert string to integer"},
        {"<Signer><dsig:X509Data><dsig:X509IssuerSerial><dsig:X509IssuerName>dnQualifier=FZN",
         "<Signer><dsig:X509Data><dsig:X509IssuerSerial><dsig:X509IssuerName>dnQualifier=XZN",
         "Signature verification failed due to signer certificate not found"},
        {"<dsig:Reference URI=\"\">", "<dsig:Reference URI=\"file:///etc/passwd\">",
         "Signature verification failed due to reference to file:///etc/passwd is outside the document"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        TempDir dir;
        EXPECT_EQ(_LoadFailure(_EditedCopy(dir, c.from, c.to)), c.message);
    }
}

TEST(SignatureTest, SignerWithoutSignatureFailsAndNoSignerPasses)
{
    const std::string original = FileSystemUtils::ReadAllText(SharedPath(INTEROP_PKL));
    const std::size_t signature = original.find("<dsig:Signature>");
    // signatureEnd lies past the closing tag, so the two substrings join the text before and after
    // the whole Signature element.
    const std::size_t signatureEnd = original.find("</dsig:Signature>") + std::string("</dsig:Signature>").size();
    TempDir dir;
    const std::string path = dir / "pkl.xml";
    std::ofstream(path, std::ios::binary) << original.substr(0, signature) + original.substr(signatureEnd);
    EXPECT_EQ(_LoadFailure(path), "Signature verification failed due to signature not available, while signer is present");

    const std::size_t signer = original.find("<Signer>");
    const std::size_t signerEnd = original.find("</Signer>") + std::string("</Signer>").size();
    // Both edits start from the unedited fixture, and trunc clears the earlier write so none of
    // its bytes remain.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << original.substr(0, signer) + original.substr(signerEnd);
    Pkl pkl;
    EXPECT_NO_THROW(pkl.Load(path)); // a ds:Signature without Signer is not checked
}

// With verification skipped, the edited hash loads as written, so schema parsing accepts the edit
// and only the signature pass refuses it.
TEST(SignatureTest, SkippingVerificationLoadsATamperedDocument)
{
    TempDir dir;
    const std::string path = _EditedCopy(dir, "<Hash>42m6Sxyk", "<Hash>42m6Sxyj");
    Pkl pkl;
    Pkl::LoadOptions options;
    options.skipSignatureVerification = true;
    pkl.Load(path, options);
    EXPECT_EQ(pkl.assets[1].hash, "42m6Sxyj+CT/aq0dEnjGXX//AjA=");
}

// When the Signature has no KeyInfo, ParseSignatureNode leaves the vector alone, so the two null
// entries remain. When it has one, the whole list is replaced by the three parsed certificates
// instead of being added to.
TEST(SignatureTest, ParseSignatureNodeKeepsTheListWithoutKeyInfoAndReplacesItWithOne)
{
    const XmlDocumentParser::Texts texts{"Sig", "Sig", "%s", "%s"};
    std::vector<Utils::X509SharedPtr> certificates(2);

    const std::string without = "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo/></Signature>";
    const std::vector<std::uint8_t> withoutBytes(without.begin(), without.end());
    {
        XmlDocumentParser parser(withoutBytes, texts);
        // The parser is scoped so its document is released before the vector is checked; the node
        // passed in belongs to that document.
        Utils::ParseSignatureNode(parser.ParseWellFormed(XmlDocumentParser::FailureKind::Orvane)->getDocumentElement(), certificates);
    }
    EXPECT_EQ(certificates.size(), 2u);

    const std::string pkl = FileSystemUtils::ReadAllText(SharedPath(INTEROP_PKL));
    const std::vector<std::uint8_t> pklBytes(pkl.begin(), pkl.end());
    XmlDocumentParser parser(pklBytes, texts);
    const auto* root = parser.ParseWellFormed(XmlDocumentParser::FailureKind::Orvane)->getDocumentElement();
    Utils::ParseSignatureNode(Utils::GetFirstChildElement(root, "Signature"), certificates);
    ASSERT_EQ(certificates.size(), 3u);
    for (const auto& certificate : certificates) {
        EXPECT_NE(certificate.get(), nullptr);
    }
}

// With true, VerifyDigitalSignature finds the signer under AuthenticatedPublic. One KDM fixture
// verifies and the other is expected to fail. An empty root fails before any signature work, with
// a fixed message.
TEST(SignatureTest, KdmSignerUnderAuthenticatedPublic)
{
    const XmlDocumentParser::Texts texts{"DCinemaSecurityMessage", "KDM", "An error occurred during KDM parsing : %s",
                                         "A DOM error occurred during KDM parsing : %s"};
    struct Case {
        const char* file;
        bool verifies;
    };
    const Case cases[] = {{"fixtures/kdm/smpte-kdm-2.xml", true}, {"fixtures/kdm/smpte-kdm-easydcp.xml", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<std::uint8_t> bytes = FileSystemUtils::ReadAllBytes(SharedPath(c.file));
        XmlDocumentParser parser(bytes, texts);
        const auto* document = parser.ParseWellFormed(XmlDocumentParser::FailureKind::Orvane);
        if (c.verifies) {
            EXPECT_NO_THROW(Utils::VerifyDigitalSignature(document, true));
        } else {
            EXPECT_THROW(Utils::VerifyDigitalSignature(document, true), SignatureFailureException);
        }
    }
    // Without AuthenticatedPublic there is nothing to name the signer.
    const std::string text = "<DCinemaSecurityMessage xmlns=\"http://www.smpte-ra.org/schemas/430-3/2006/ETM\"/>";
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    XmlDocumentParser parser(bytes, texts);
    try {
        Utils::VerifyDigitalSignature(parser.ParseWellFormed(XmlDocumentParser::FailureKind::Orvane), true);
        FAIL();
    } catch (const SignatureFailureException& e) {
        EXPECT_STREQ(e.what(), "Signature verification failed due to AuthenticatedPublic element not found");
    }
}

namespace {

// Signs a copy of the plain SMPTE PKL with xmlsec1, naming the given certificate as the Signer.
std::string _SignWithXmlsec1(const TempDir& dir, const std::string& key, const std::string& certificate,
                             const std::string& signerIssuer, const std::string& signerSerial)
{
    std::string text = FileSystemUtils::ReadAllText(SharedPath("fixtures/dcp/smpte-plain/pkl_d199d58b-5ef8-4d49-b270-07e590ccb280.xml"));
    // The template has a Signer naming the given issuer and serial, and an empty enveloped
    // Signature using RSA-SHA256 over a SHA-1 digest of the whole document. It goes just before
    // the closing root tag, and xmlsec1 fills in the digest, the signature value and the
    // certificate.
    const std::string signature =
        "<Signer><dsig:X509Data xmlns:dsig=\"http://www.w3.org/2000/09/xmldsig#\"><dsig:X509IssuerSerial>"
        "<dsig:X509IssuerName>" + signerIssuer + "</dsig:X509IssuerName><dsig:X509SerialNumber>" + signerSerial +
        "</dsig:X509SerialNumber></dsig:X509IssuerSerial></dsig:X509Data></Signer>"
        "<dsig:Signature xmlns:dsig=\"http://www.w3.org/2000/09/xmldsig#\"><dsig:SignedInfo>"
        "<dsig:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
        "<dsig:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
        "<dsig:Reference URI=\"\"><dsig:Transforms><dsig:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
        "</dsig:Transforms><dsig:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><dsig:DigestValue/>"
        "</dsig:Reference></dsig:SignedInfo><dsig:SignatureValue/><dsig:KeyInfo><dsig:X509Data><dsig:X509Certificate/>"
        "</dsig:X509Data></dsig:KeyInfo></dsig:Signature>";
    text.insert(text.rfind("</PackingList>"), signature);
    const std::string templatePath = dir / "template.xml";
    std::ofstream(templatePath, std::ios::binary) << text;
    const std::string signedPath = dir / "signed.xml";
    std::string output;
    // The key and certificate go to --privkey-pem as one comma-joined argument, quoted for the
    // shell. stderr is merged into output so a failing status shows the tool's reason.
    const int status = Orvane::Test::RunCommand("xmlsec1 --sign --privkey-pem " + Orvane::Test::ShellQuote(key + "," + certificate) +
                                                    " --output " + Orvane::Test::ShellQuote(signedPath) + " " +
                                                    Orvane::Test::ShellQuote(templatePath) + " 2>&1",
                                                &output);
    EXPECT_EQ(status, 0) << output;
    return signedPath;
}

} // namespace

TEST(SignatureTest, LongSerialsAndEscapedIssuerNamesMatchTheCertificate)
{
    TempDir dir;
    const std::string key = dir / "key.pem";
    const std::string certificate = dir / "cert.pem";
    // 128-bit serial; an issuer whose RFC 2253 form needs escapes.
    const std::string serial = "253231325246473018497316468470145630211";
    std::string output;
    // A two-day self-signed certificate with the 128-bit serial and an issuer that needs escaping:
    // a comma inside a value, quotes and a semicolon.
    ASSERT_EQ(Orvane::Test::RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout " + Orvane::Test::ShellQuote(key) +
                                           " -out " + Orvane::Test::ShellQuote(certificate) + " -set_serial " + serial +
                                           " -subj '/O=Orvane, Test/CN=Signer \"A\"; x=y' 2>&1",
                                       &output),
              0)
        << output;
    std::string issuer;
    Orvane::Test::RunCommand("openssl x509 -noout -issuer -nameopt RFC2253 -in " + Orvane::Test::ShellQuote(certificate), &issuer);
    // openssl prints "issuer=<name>". Everything after the first '=' is kept and the trailing
    // newline is trimmed, leaving the RFC 2253 name with its backslash escapes.
    issuer = issuer.substr(issuer.find('=') + 1);
    issuer = issuer.substr(0, issuer.find_last_not_of("\n") + 1);
    ASSERT_NE(issuer.find("\\,"), std::string::npos) << issuer;

    std::string escaped; // as XML text
    // Only quote, ampersand and less-than are replaced, which is enough for the name to stand as
    // element text in the template.
    for (char c : issuer) {
        escaped += c == '"' ? std::string("&quot;") : c == '&' ? std::string("&amp;") : c == '<' ? std::string("&lt;") : std::string(1, c);
    }
    const std::string signedPath = _SignWithXmlsec1(dir, key, certificate, escaped, serial);
    Pkl pkl;
    EXPECT_NO_THROW(pkl.Load(signedPath));
    EXPECT_TRUE(Orvane::Test::Xmlsec1Verifies(signedPath, &output)) << output;

    // The serial's low 64 bits alone do not name the certificate.
    TempDir other;
    // 18446744073709551615 is 2^64 - 1, the largest 64-bit value, and it differs from the
    // certificate's 128-bit serial, so the signer lookup must fail.
    const std::string truncated = _SignWithXmlsec1(other, key, certificate, escaped, "18446744073709551615");
    try {
        Pkl().Load(truncated);
        FAIL();
    } catch (const SignatureFailureException& e) {
        EXPECT_STREQ(e.what(), "Signature verification failed due to signer certificate not found");
    }
}

namespace {

const char* const ENCRYPTED_CPL = "fixtures/dcp/smpte-encrypted/cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml";
const char* const SIGNED_KDM = "fixtures/kdm/smpte-kdm-2.xml";

enum class Kind { Pkl, Cpl, Kdm };

// The signature pass runs first.
void _LoadWithVerification(Kind kind, const std::string& path)
{
    // Each branch builds a throwaway object; only whether the load throws matters.
    switch (kind) {
    case Kind::Pkl:
        Pkl().Load(path);
        break;
    case Kind::Cpl:
        Cpl().Load(path, Cpl::LoadOptions(false));
        break;
    case Kind::Kdm:
        Kdm(false).Load(path, Kdm::LoadOptions());
        break;
    }
}

// The fixture with one edit, written into the folder.
std::string _Edited(const TempDir& dir, const char* fixture, const std::function<std::string(std::string)>& edit)
{
    // Always writes document.xml and truncates any earlier copy, so a folder holds one edited
    // document at a time.
    const std::string path = dir / "document.xml";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << edit(FileSystemUtils::ReadAllText(SharedPath(fixture)));
    return path;
}

// A count of zero gives an empty string; the reserve makes one allocation for the final length.
std::string _Repeated(const std::string& text, int count)
{
    std::string result;
    result.reserve(text.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        result += text;
    }
    return result;
}

} // namespace

// Inserts depth nested <a> elements right after a marker inside each signed document. The load
// must stop with the nesting-depth schema failure labelled for the document kind and carrying the
// path. A signature error or any other exception is reported with its type name, so the depth
// check must come before verification.
TEST(SignatureTest, DeeplyNestedSignedDocumentsAreRefusedBeforeTheSignatureIsChecked)
{
    struct Case {
        Kind kind;
        const char* fixture;
        const char* after;
        int depth;
        const char* label;
    };
    const Case cases[] = {
        {Kind::Kdm, SIGNED_KDM, "<AuthenticatedPrivate Id=\"ID_AuthenticatedPrivate\">", 200000, "KDM"},
        {Kind::Cpl, ENCRYPTED_CPL, "<AnnotationText>", 100000, "CPL"},
        {Kind::Pkl, INTEROP_PKL, "<AnnotationText>", 100000, "PKL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        TempDir dir;
        const std::string path = _Edited(dir, c.fixture, [&](std::string text) {
            return _Replace(text, c.after, c.after + _Repeated("<a>", c.depth) + _Repeated("</a>", c.depth));
        });
        try {
            _LoadWithVerification(c.kind, path);
            ADD_FAILURE() << "loaded";
        } catch (const SchemaValidationFailureException& e) {
            EXPECT_EQ(e.GetInfo(ExceptionInfoKey::FilePath), path);
            const std::string message = e.what();
            EXPECT_EQ(message.rfind(std::string("Parsing ") + c.label + " failed.", 0), 0u) << message;
            EXPECT_NE(message.find("elements nested deeper than"), std::string::npos) << message;
        } catch (const std::exception& e) {
            ADD_FAILURE() << typeid(e).name() << ": " << e.what();
        }
    }
}

TEST(SignatureTest, OnlyTheDCinemaSignatureShapeReachesTheSignatureLibrary)
{
    // The digest value does not matter: each case expects a refusal on the signature's shape, not
    // a digest mismatch.
    const std::string sha1 = "<dsig:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><dsig:DigestValue>AAAA</dsig:DigestValue>";
    const std::string manifestType = " Type=\"http://www.w3.org/2000/09/xmldsig#Manifest\"";
    // An Object holding a Manifest with Id m whose only reference points back to #m.
    const std::string selfManifest = "<dsig:Object><dsig:Manifest Id=\"m\"><dsig:Reference URI=\"#m\"" + manifestType + ">" +
                                     sha1 + "</dsig:Reference></dsig:Manifest></dsig:Object>";
    const std::string pklReferenceEnd = "</dsig:DigestValue></dsig:Reference>";
    // Same shape as the fixture's own whole-document reference, so its copies differ from the
    // original only in position.
    const std::string pklReference = "<dsig:Reference URI=\"\"><dsig:Transforms><dsig:Transform "
                                     "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></dsig:Transforms>" +
                                     sha1 + "</dsig:Reference>";
    const std::string kdmPrivateReference = "<ds:Reference URI=\"#ID_AuthenticatedPrivate\">";
    const std::string prefix = "Signature verification failed due to ";
    struct Case {
        const char* name;
        Kind kind;
        std::function<std::string(std::string)> edit;
        std::string message;
    };
    const Case cases[] = {
        {"a manifest in an object that references itself", Kind::Pkl,
         [&](std::string text) {
             // The reference becomes a Manifest-typed pointer to #m, and the self-referencing
             // Object is added after KeyInfo inside the Signature.
             text = _Replace(text, "<dsig:Reference URI=\"\">", "<dsig:Reference URI=\"#m\"" + manifestType + ">");
             return _Replace(text, "</dsig:KeyInfo>", "</dsig:KeyInfo>" + selfManifest);
         },
         prefix + "unexpected Object in the signature"},
        {"a manifest reference without the object", Kind::Pkl,
         [&](std::string text) { return _Replace(text, "<dsig:Reference URI=\"\">", "<dsig:Reference URI=\"\"" + manifestType + ">"); },
         prefix + "unexpected reference type http://www.w3.org/2000/09/xmldsig#Manifest"},
        {"one reference repeated 3000 times", Kind::Pkl,
         [&](std::string text) { return _Replace(text, pklReferenceEnd, pklReferenceEnd + _Repeated(pklReference, 2999)); },
         prefix + "reference to \"\" is repeated"},
        {"a reference to an element", Kind::Pkl,
         [&](std::string text) {
             // Gives AssetList an Id and points the reference at it, a same-document fragment that
             // the PKL form refuses.
             text = _Replace(text, "<AssetList>", "<AssetList Id=\"list\">");
             return _Replace(text, "<dsig:Reference URI=\"\">", "<dsig:Reference URI=\"#list\">");
         },
         prefix + "reference to \"#list\" is not accepted"},
        {"an XSLT transform", Kind::Pkl,
         [&](std::string text) {
             return _Replace(text, "</dsig:Transforms>",
                             "<dsig:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xslt-19991116\"/></dsig:Transforms>");
         },
         prefix + "unexpected transform http://www.w3.org/TR/1999/REC-xslt-19991116"},
        {"no enveloped-signature transform", Kind::Pkl,
         [&](std::string text) {
             return _Replace(text,
                             "<dsig:Transforms><dsig:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></dsig:Transforms>",
                             "");
         },
         prefix + "reference to \"\" lacks the enveloped-signature transform"},
        {"a key retrieved from elsewhere in the document", Kind::Pkl,
         [&](std::string text) {
             // KeyInfo gets an Id and a RetrievalMethod that points back at itself.
             return _Replace(text, "<dsig:KeyInfo>",
                             "<dsig:KeyInfo Id=\"k\"><dsig:RetrievalMethod URI=\"#k\" Type=\"http://www.w3.org/2000/09/xmldsig#X509Data\"/>");
         },
         prefix + "unexpected RetrievalMethod in KeyInfo"},
        {"a KDM whose private part is not signed", Kind::Kdm,
         [&](std::string text) {
             // Cuts out the whole Reference to #ID_AuthenticatedPrivate, from its start tag to the
             // first closing Reference tag after it.
             const std::size_t from = text.find(kdmPrivateReference);
             const std::size_t to = text.find("</ds:Reference>", from) + std::string("</ds:Reference>").size();
             return text.erase(from, to - from);
         },
         prefix + "AuthenticatedPrivate is not signed"},
        {"a KDM reference repeated", Kind::Kdm,
         [&](std::string text) {
             const std::size_t from = text.find(kdmPrivateReference);
             const std::size_t to = text.find("</ds:Reference>", from) + std::string("</ds:Reference>").size();
             // Inserts a copy of that Reference right after itself.
             return text.insert(to, text.substr(from, to - from));
         },
         prefix + "reference to \"#ID_AuthenticatedPrivate\" is repeated"},
        {"a KDM signed as a whole", Kind::Kdm,
         [&](std::string text) { return _Replace(text, kdmPrivateReference, "<ds:Reference URI=\"\">"); },
         prefix + "reference to \"\" is not accepted"},
        {"a KDM whose signed id is also carried by another element", Kind::Kdm,
         [&](std::string text) {
             // Puts a second element with the Id ID_AuthenticatedPublic inside
             // AuthenticatedPrivate, so that id no longer names a single element.
             return _Replace(text, "<AuthenticatedPrivate Id=\"ID_AuthenticatedPrivate\">",
                             "<AuthenticatedPrivate Id=\"ID_AuthenticatedPrivate\"><x Id=\"ID_AuthenticatedPublic\"/>");
         },
         prefix + "id ID_AuthenticatedPublic is carried by more than one element"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // KDM cases edit the signed KDM fixture; all other cases edit the signed interop PKL.
        const std::string path = _Edited(dir, c.kind == Kind::Kdm ? SIGNED_KDM : INTEROP_PKL, c.edit);
        try {
            _LoadWithVerification(c.kind, path);
            ADD_FAILURE() << "loaded";
        } catch (const SignatureFailureException& e) {
            EXPECT_EQ(e.GetInfo(ExceptionInfoKey::FilePath), path);
            EXPECT_EQ(e.what(), c.message);
        } catch (const std::exception& e) {
            ADD_FAILURE() << typeid(e).name() << ": " << e.what();
        }
    }
}

TEST(SignatureTest, ATinyDocumentWithASelfReferencingManifestFailsAtOnce)
{
    // Not a packing list at all: the signature pass still runs first and must not hand it to the library.
    const std::string text =
        "<x:Evil xmlns:x=\"urn:x\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><x:Signer><ds:X509Data><ds:X509IssuerSerial>"
        "<ds:X509IssuerName>CN=a</ds:X509IssuerName><ds:X509SerialNumber>1</ds:X509SerialNumber></ds:X509IssuerSerial>"
        "</ds:X509Data></x:Signer><ds:Signature><ds:SignedInfo>"
        "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
        "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
        "<ds:Reference URI=\"#m\" Type=\"http://www.w3.org/2000/09/xmldsig#Manifest\">"
        "<ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><ds:DigestValue>AAAA</ds:DigestValue></ds:Reference>"
        "</ds:SignedInfo><ds:SignatureValue>AAAA</ds:SignatureValue><ds:Object><ds:Manifest Id=\"m\">"
        "<ds:Reference URI=\"#m\" Type=\"http://www.w3.org/2000/09/xmldsig#Manifest\">"
        "<ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><ds:DigestValue>AAAA</ds:DigestValue></ds:Reference>"
        "</ds:Manifest></ds:Object></ds:Signature></x:Evil>";
    // Loading from a stream goes through the same signature pass as loading from a file; the
    // Signer is present, so the malformed Manifest is reached and refused.
    std::istringstream in(text);
    EXPECT_THROW(Pkl().Load(in), SignatureFailureException);
}
