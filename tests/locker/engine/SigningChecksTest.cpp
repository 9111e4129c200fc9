// The checks of what the web service hands the encryption stage: the company certificate that receives the
// KDMs and the documents it returns signed.

#include "engine/SigningChecks.h"

#include "support/StageTestSupport.h"
#include "support/TestCertificateChain.h"

#include "../libdcp/KdmTestSupport.h"

#include <CppUtils/DateTime.h>
#include <CppUtils/OpenSsl/OpenSslUtils.h>
#include <CppUtils/OrvaneException.h>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <regex>

using Orvane::CppUtils::DateTime;
using Orvane::CppUtils::Uuid;
using Orvane::CppUtils::OpenSsl::OpenSslUtils;
using Orvane::CppUtils::OpenSsl::X509Ptr;
using Orvane::LibLocker::SigningChecks;
using namespace Orvane::Test;

namespace {

// Tests the two checks the encryption stage applies to what the web service hands back:
// CheckRecipientCertificate takes a PEM chain, its leaf and a time, and CheckSignedDocument takes
// a document kind, the returned XML, the expected id, the expected signer and the text sent. Every
// case runs its check through _Failure, so a pass shows as an empty string and a failure as the
// exception's message. Cases are tables walked under SCOPED_TRACE, and each expected message is
// matched as a prefix only, since the text after it varies.
DateTime _Now()
{
    // Built from std::time, so the check sees the current time to the whole second.
    return DateTime(static_cast<std::int64_t>(std::time(nullptr)), 0);
}

// The message of the check's failure; empty when it passed.
std::string _Failure(const std::function<void()>& check)
{
    // Only OrvaneException is turned into a message; any other exception leaves _Failure and fails
    // the test as uncaught.
    try {
        check();
    } catch (const Orvane::CppUtils::OrvaneException& e) {
        return e.what();
    }
    return std::string();
}

std::string _Pem(const X509* certificate)
{
    return OpenSslUtils::GetX509Pem(certificate);
}

// The first certificate of a signed document's KeyInfo (its signer in the fixtures).
X509Ptr _FirstKeyInfoCertificate(const std::string& xml)
{
    std::smatch match;
    // The capture is the certificate's base64 body alone, so the PEM header and footer are wrapped
    // back around it before it is parsed.
    EXPECT_TRUE(std::regex_search(xml, match, std::regex("<dsig:X509Certificate>([^<]*)</dsig:X509Certificate>")));
    return OpenSslUtils::GetX509FromPem("-----BEGIN CERTIFICATE-----\n" + match[1].str() + "\n-----END CERTIFICATE-----\n");
}

TEST(SigningChecksTest, RecipientMustBeValidHoldAnRsaKeyAndVerifyToItsRoot)
{
    // The fixture chain is stored root first; the service hands it out company certificate first.
    std::vector<X509Ptr> fixture = KdmSupport::ReadCertificates(SharedPath("fixtures/certs/chain.pem"));
    // Indices reversed: with the file read as root, intermediate, company, the text passed is
    // fixture[2], fixture[1], fixture[0], and fixture[2] is the recipient.
    const std::string fixtureChain = _Pem(fixture[2].get()) + _Pem(fixture[1].get()) + _Pem(fixture[0].get());
    EXPECT_EQ("", _Failure([&] { SigningChecks::CheckRecipientCertificate(fixtureChain, fixture[2].get(), _Now()); }));
    // Without the intermediate the company certificate does not lead to the root.
    const std::string withoutIntermediate = _Pem(fixture[2].get()) + _Pem(fixture[0].get());
    EXPECT_NE(std::string::npos,
              _Failure([&] { SigningChecks::CheckRecipientCertificate(withoutIntermediate, fixture[2].get(), _Now()); })
                  .find("Recipient certificate chain does not verify to its root"));

    struct Case {
        const char* name;
        TestChainOptions options;
        bool dropRoot;
        const char* message; // empty: passes
        std::string sent = ""; // the text sent for signing
    } cases[] = {
        {"valid", TestChainOptions{-1, 365, false, false}, false, ""},
        {"expired", TestChainOptions{-30, -1, false, false}, false, "Recipient certificate expired on "},
        {"not yet valid", TestChainOptions{1, 365, false, false}, false, "Recipient certificate is not valid before "},
        {"EC key", TestChainOptions{-1, 365, false, true}, false, "Recipient certificate does not hold an RSA public key"},
        {"foreign root", TestChainOptions{-1, 365, true, false}, false,
         "Recipient certificate chain does not verify to its root"},
        {"no root", TestChainOptions{-1, 365, false, false}, true, "Recipient certificate chain holds no root certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteTestChain(dir.Path(), c.options);
        std::vector<X509Ptr> chain = KdmSupport::ReadCertificates(dir / "chain.pem");
        // A generated chain has exactly two certificates; chain[0] is the one checked as
        // recipient, and with dropRoot only its PEM is passed, so the chain then holds no root.
        ASSERT_EQ(2u, chain.size());
        // Without dropRoot the whole file is passed, in the order WriteTestChain wrote it.
        const std::string pem = c.dropRoot ? _Pem(chain[0].get()) : ReadFileText(dir / "chain.pem");
        const std::string failure =
            _Failure([&] { SigningChecks::CheckRecipientCertificate(pem, chain[0].get(), _Now()); });
        if (*c.message) {
            // Position 0 means the message must open the failure; a trailing date or id is not
            // compared.
            EXPECT_EQ(0u, failure.find(c.message)) << failure;
        } else {
            EXPECT_EQ("", failure);
        }
    }
}

TEST(SigningChecksTest, SignedDocumentMustBeTheOneSentSignedByTheCompany)
{
    const std::string signedCpl =
        ReadFileText(SharedPath("fixtures/dcp/smpte-encrypted/cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml"));
    const Uuid cplId("6affb8ee-0020-4dff-a53c-17652f6358ab");
    // The CPL's own signer, taken from its KeyInfo, is what the passing cases expect as the
    // company certificate.
    const X509Ptr signer = _FirstKeyInfoCertificate(signedCpl);
    // The fixture company certificate has the same serial number as the CPL's signer, but is another one.
    const X509Ptr company = KdmSupport::LeafCertificate();
    const std::string unsignedCpl =
        ReadFileText(SharedPath("fixtures/dcp/smpte-plain/cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml"));
    const std::string signedPkl =
        ReadFileText(SharedPath("fixtures/dcp/smpte-encrypted/pkl_5203f3d4-9d62-4062-8bf1-7a114eff99df.xml"));
    std::string tampered = signedCpl;
    // 18 is the length of the opening tag, so an X is inserted at the start of the title and the
    // signed text no longer matches its signature.
    tampered.replace(tampered.find("<ContentTitleText>"), 18, "<ContentTitleText>X");
    // A CPL naming a type by a prefix that nothing declares does not load, signed or not.
    std::string unbound = unsignedCpl;
    // 16 is the length of the bare opening tag, which is swapped for one carrying an xsi:type
    // whose prefix no namespace declares.
    unbound.replace(unbound.find("<AnnotationText>"), 16,
                    "<AnnotationText xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"c:UserText\">");

    struct Case {
        const char* name;
        std::string xml;
        Uuid id;
        const X509* signer;
        SigningChecks::DocumentKind kind;
        const char* message; // empty: passes
        // Defaults to empty; the cases that fill it pass the text the check is to compare the
        // returned document against, and the unloadable one expects the fault to be blamed on that
        // text.
        std::string sent = ""; // the text sent for signing
    } cases[] = {
        {"the document sent, signed by the company", signedCpl, cplId, signer.get(), SigningChecks::DocumentKind::Cpl, ""},
        {"signed by another certificate", signedCpl, cplId, company.get(), SigningChecks::DocumentKind::Cpl,
         "Orvane Vantel returned a CPL that is not signed with the company certificate"},
        {"another document", signedCpl, Uuid::Generate(), signer.get(), SigningChecks::DocumentKind::Cpl,
         "Orvane Vantel returned the signed document 6affb8ee-0020-4dff-a53c-17652f6358ab instead of CPL "},
        {"changed after signing", tampered, cplId, signer.get(), SigningChecks::DocumentKind::Cpl,
         "Orvane Vantel returned a signed CPL that does not load: ", unsignedCpl},
        {"not loadable as sent", unbound, cplId, signer.get(), SigningChecks::DocumentKind::Cpl,
         "The CPL written for signing does not load: ", unbound},
        {"unsigned", unsignedCpl, cplId, signer.get(), SigningChecks::DocumentKind::Cpl,
         "Orvane Vantel returned a CPL without signature"},
        {"empty", " \n", cplId, signer.get(), SigningChecks::DocumentKind::Cpl, "Orvane Vantel returned an empty signed CPL"},
        {"a PKL for a CPL", signedPkl, cplId, signer.get(), SigningChecks::DocumentKind::Cpl,
         "Orvane Vantel returned a signed CPL that does not load: "},
    };
    // The case with a generated id expects the failure to name the id the document really carries,
    // followed by the one asked for.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string failure =
            _Failure([&] { SigningChecks::CheckSignedDocument(c.kind, c.xml, c.id, c.signer, c.sent); });
        // An empty expected message stands for a passing check, which _Failure reports as an empty
        // string.
        if (*c.message) {
            EXPECT_EQ(0u, failure.find(c.message)) << failure;
        } else {
            EXPECT_EQ("", failure);
        }
    }
}

} // namespace
