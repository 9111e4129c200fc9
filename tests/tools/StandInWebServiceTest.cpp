// The stand-in's web service: identity, company chain, signing jobs, DKDMs, compositions and announcements,
// with the signed output checked by xmlsec1 and xmllint.
#include "AccountSession.h"
#include "CurlCall.h"
#include "StandIn.h"
#include "TestPaths.h"
#include "XmlOracles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace Orvane::Test {
namespace {

namespace fs = std::filesystem;

// Counts overlapping matches, because each search restarts one character after the previous hit;
// for example, "aa" occurs 3 times in "aaaa".
int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The one file of a fixture package whose name begins with the prefix.
std::string FixtureFile(const std::string& package, const std::string& prefix) {
    for (const auto& entry : fs::directory_iterator(SharedPath("fixtures/dcp/" + package))) {
        // rfind with position 0 is a starts-with test. The first entry found in directory
        // iteration order is returned, and the loop throws only when nothing in the package
        // matches.
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            return entry.path().string();
        }
    }
    throw std::runtime_error("no " + prefix + " in " + package);
}

// standIn must stay declared before authorization, because members are initialised in declaration
// order and the sign-in call needs the running service. Each test gets a fresh service, session
// and temporary directory.
class StandInWebServiceTest : public ::testing::Test {
protected:
    StandIn standIn;
    std::string authorization = SignInForAuthorization(standIn);
    TempDir temp;

    CurlResult Get(const std::string& path) {
        // Every piece is shell-quoted because CurlCall splices these arguments into a single shell
        // command line.
        return CurlCall(standIn.RootCaPath(), "-H " + ShellQuote("Authorization: " + authorization) + " " +
                                                  ShellQuote(standIn.ApiUrl() + path));
    }

    CurlResult Post(const std::string& path, const std::string& file, const std::string& contentType) {
        // --data-binary sends the file's bytes unaltered, so the signer sees the fixture exactly
        // as stored.
        return CurlCall(standIn.RootCaPath(), "-H " + ShellQuote("Authorization: " + authorization) + " -H " +
                                                  ShellQuote("Content-Type: " + contentType) + " --data-binary @" +
                                                  ShellQuote(file) + " " + ShellQuote(standIn.ApiUrl() + path));
    }

    // Submits a document and polls for its signed form as the encrypter does; returns the path of the result.
    std::string SignAndFetch(const std::string& endpoint, const std::string& file, const std::string& expectedId) {
        auto submitted = Post(endpoint, file, "application/xml");
        EXPECT_EQ(202, submitted.status) << submitted.body;
        EXPECT_EQ(expectedId, JsonProperty(submitted.body, "id"));
        int pending = 0;
        CurlResult polled;
        // Get runs before the pending limit is checked, so there are at most six polls. For
        // example, 202 then 200 ends with pending at 1 and the signed body in polled.
        while ((polled = Get("/v1/signer/jobs/" + expectedId)).status == 202 && pending < 5) {
            ++pending;
        }
        EXPECT_EQ(200, polled.status) << polled.body;
        // Together with the next check, this requires between one and two "not ready" answers
        // before the signed text arrives.
        EXPECT_GE(pending, 1) << "the signed text is never ready at once";
        EXPECT_LE(pending, 2);
        std::string out = temp / (expectedId + ".xml");
        // The signed body is written to disk because the XML oracles work on files.
        std::ofstream(out, std::ios::binary) << polled.body;
        return out;
    }
};

TEST_F(StandInWebServiceTest, UserAndCompanyNeedAValidToken) {
    auto me = Get("/v1/users/me");
    ASSERT_EQ(200, me.status) << me.body;
    EXPECT_EQ("test.user+vantel@example.com", JsonProperty(me.body, "email"));
    EXPECT_EQ("Orvane Test Pictures & Sons", JsonProperty(me.body, "companyName"));

    auto company = Get("/v1/users/me/companies/");
    ASSERT_EQ(200, company.status);
    EXPECT_EQ("true", JsonProperty(company.body, "certificateGenerated"));
    // The chain comes leaf first: the encrypter addresses its KDMs to the first certificate.
    std::string chainFile = temp / "chain.pem";
    // The certificate property holds the whole PEM chain, and openssl x509 reads only the first
    // certificate in a file, so the subject checked here is the leaf's.
    std::ofstream(chainFile) << JsonProperty(company.body, "certificate");
    std::string subject;
    ASSERT_EQ(0, RunCommand("openssl x509 -noout -subject -in " + ShellQuote(chainFile), &subject));
    EXPECT_NE(std::string::npos, subject.find("LEAF")) << subject;
    std::string count;
    // grep -c counts the lines that contain the marker, one per certificate in the PEM chain,
    // giving three certificates.
    RunCommand("grep -c 'BEGIN CERTIFICATE' " + ShellQuote(chainFile), &count);
    EXPECT_EQ("3\n", count);

    // Only the reported flag changes; the token stays valid, so the same request now reads
    // "false".
    standIn.SetCertificateGenerated(false);
    EXPECT_EQ("false", JsonProperty(Get("/v1/users/me/companies/").body, "certificateGenerated"));

    for (const auto& badAuthorization : {std::string(), std::string("Bearer nonsense"),
                                         "Basic " + authorization.substr(authorization.find(' ') + 1)}) {
        auto refused = CurlCall(standIn.RootCaPath(), (badAuthorization.empty() ? "" : "-H " + ShellQuote("Authorization: " + badAuthorization) + " ") +
                                                          ShellQuote(standIn.ApiUrl() + "/v1/users/me"));
        EXPECT_EQ(401, refused.status) << badAuthorization;
        EXPECT_EQ("Unauthorized", JsonProperty(refused.body, "message"));
    }
    // After expiry, the very authorization that worked at the top of the test is rejected.
    standIn.ExpireAccessTokens();
    EXPECT_EQ(401, Get("/v1/users/me").status);
}

TEST_F(StandInWebServiceTest, SignedCplsAndPklsVerifyWithXmlsecAndValidate) {
    struct Case {
        std::string package, prefix, schema;
    };
    XmlOracles oracles;
    for (const auto& c : {Case{"smpte-plain", "cpl_", "CPL-429-7-2006.xsd"}, Case{"smpte-plain", "pkl_", "PKL-429-8-2007.xsd"},
                          Case{"smpte-encrypted", "cpl_", "CPL-429-7-2006.xsd"},
                          Case{"interop-signed", "cpl_", "PROTO-ASDCP-CPL-20040511.xsd"},
                          Case{"interop-signed", "pkl_", "PROTO-ASDCP-PKL-20040311.xsd"}}) {
        // SCOPED_TRACE marks every failure inside this iteration with the package and the prefix.
        SCOPED_TRACE(c.package + "/" + c.prefix);
        std::string file = FixtureFile(c.package, c.prefix);
        std::string name = fs::path(file).filename().string();
        // Both prefixes are four characters long, so this skips "cpl_" or "pkl_" and takes the
        // 36-character identifier that follows. That identifier is the job id the service must
        // answer with.
        std::string id = name.substr(4, 36);
        std::string signedFile = SignAndFetch("/v1/signer/jobs", file, id);
        std::string output;
        EXPECT_EQ(0, oracles.VerifySignature(signedFile, false, &output)) << output;
        EXPECT_NE(std::string::npos, output.find("SignedInfo References (ok/all): 1/1")) << output;
        EXPECT_EQ(0, oracles.ValidateSchema(signedFile, c.schema, &output)) << output;
        // One Signer naming the leaf, and a single signature: an earlier one is replaced.
        std::string text = ReadFileBytes(signedFile);
        EXPECT_EQ(2, Occurrences(text, "SignatureValue>")) << "one signature: its value opened and closed";
        EXPECT_EQ(1, Occurrences(text, "<Signer>"));
        // Only the interop package expects RSA-SHA1; the two SMPTE packages expect RSA-SHA256.
        bool smpte = c.package != "interop-signed";
        EXPECT_NE(std::string::npos, text.find(smpte ? "xmldsig-more#rsa-sha256" : "xmldsig#rsa-sha1"));
    }
    // There are five cases, each submitting once, so the service keeps one request and one signed
    // document per case.
    EXPECT_EQ(5u, standIn.ReceivedSignedDocuments().size());
    EXPECT_EQ(5u, standIn.ReceivedSigningRequests().size());
}

TEST_F(StandInWebServiceTest, KdmsAreSignedByIdAndKeptAsDkdms) {
    XmlOracles oracles;
    for (const auto& name : {"smpte-kdm-2.xml", "smpte-kdm-easydcp.xml"}) {
        SCOPED_TRACE(name);
        std::string file = SharedPath(std::string("fixtures/kdm/") + name);
        std::string text = ReadFileBytes(file);
        // The KDM's job id is the 36-character UUID that follows the urn:uuid: prefix of its
        // MessageId.
        size_t start = text.find("<MessageId>urn:uuid:") + std::string("<MessageId>urn:uuid:").size();
        std::string signedFile = SignAndFetch("/v1/dkdms", file, text.substr(start, 36));
        std::string output;
        // The oracle is called with the flag set to true, unlike the CPL and PKL case, and two of
        // two references must verify.
        EXPECT_EQ(0, oracles.VerifySignature(signedFile, true, &output)) << output;
        EXPECT_NE(std::string::npos, output.find("SignedInfo References (ok/all): 2/2")) << output;
        EXPECT_EQ(0, oracles.ValidateSchema(signedFile, "KDM-430-1-2006.xsd", &output)) << output;
    }
    EXPECT_EQ(2u, standIn.ReceivedKdms().size());
    EXPECT_EQ(2u, standIn.SignedKdms().size());
    // A CPL is no DKDM, and a KDM is not signed as a document.
    EXPECT_EQ(400, Post("/v1/dkdms", FixtureFile("smpte-plain", "cpl_"), "application/xml").status);
    EXPECT_EQ(400, Post("/v1/signer/jobs", SharedPath("fixtures/kdm/smpte-kdm-2.xml"), "application/xml").status);
}

TEST_F(StandInWebServiceTest, BadSigningRequestsGetAMessage) {
    std::string notXml = temp / "not.xml";
    std::ofstream(notXml) << "<CompositionPlaylist><Id>";
    auto invalid = Post("/v1/signer/jobs", notXml, "application/xml");
    EXPECT_EQ(400, invalid.status);
    // rfind at position 0 returns 0 only when the message begins with "Invalid XML".
    EXPECT_EQ(0u, JsonProperty(invalid.body, "message").rfind("Invalid XML", 0)) << invalid.body;

    // Entity expansion is bounded: this document would expand to 10^9 copies.
    std::string bomb = temp / "bomb.xml";
    {
        std::ofstream out(bomb);
        // e0 is three characters, and each e_i below holds ten references to e_(i-1). So e1 is 10
        // copies, e2 is 100, and e9 is 10^9 copies, about 3 GB of text.
        out << "<?xml version=\"1.0\"?>\n<!DOCTYPE CompositionPlaylist [\n<!ENTITY e0 \"lol\">\n";
        for (int i = 1; i <= 9; ++i) {
            out << "<!ENTITY e" << i << " \"";
            for (int j = 0; j < 10; ++j) out << "&e" << i - 1 << ";";
            out << "\">\n";
        }
        out << "]>\n<CompositionPlaylist><Id>&e9;</Id></CompositionPlaylist>\n";
    }
    auto expanded = Post("/v1/signer/jobs", bomb, "application/xml");
    EXPECT_EQ(400, expanded.status);
    EXPECT_EQ(0u, JsonProperty(expanded.body, "message").rfind("Invalid XML", 0)) << expanded.body;

    std::string other = temp / "other.xml";
    std::ofstream(other) << "<Something/>";
    // A well-formed document is named by its root element when it is neither a CPL, a PKL nor a
    // KDM.
    EXPECT_EQ("Not a CPL, PKL or KDM: Something", JsonProperty(Post("/v1/signer/jobs", other, "application/xml").body, "message"));
    // A correct CPL is still refused when it is declared as text/plain.
    EXPECT_EQ(415, Post("/v1/signer/jobs", FixtureFile("smpte-plain", "cpl_"), "text/plain").status);

    // No job with this id was ever submitted.
    auto unknown = Get("/v1/signer/jobs/00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(404, unknown.status);
    EXPECT_EQ("Signing job not found", JsonProperty(unknown.body, "message"));
    // Identifiers are looked up in their lower-case text form only.
    Post("/v1/signer/jobs", FixtureFile("smpte-plain", "cpl_"), "application/xml");
    // Even after a CPL has been submitted, the upper-case spelling of this id is not found.
    EXPECT_EQ(404, Get("/v1/signer/jobs/6AFFB8EE-0020-4DFF-A53C-17652F6358AB").status);
}

TEST_F(StandInWebServiceTest, CompositionsRegisterOnceAndOnlyKnownUploadsAreAnnounced) {
    std::string cpl = FixtureFile("smpte-plain", "cpl_");
    EXPECT_EQ(200, Post("/v1/compositions", cpl, "application/xml").status);
    auto again = Post("/v1/compositions", cpl, "application/xml");
    EXPECT_EQ(409, again.status);
    EXPECT_EQ("Composition already exists", JsonProperty(again.body, "message"));
    EXPECT_EQ(400, Post("/v1/compositions", FixtureFile("smpte-plain", "pkl_"), "application/xml").status);
    // Only two of the three posts are recorded, and the first one is the CPL's bytes, unchanged.
    EXPECT_EQ(2u, standIn.ReceivedCompositions().size());
    EXPECT_EQ(ReadFileBytes(cpl), standIn.ReceivedCompositions().front());

    // Only uploads the store knows can be announced (the store's side is tested with the store).
    std::string form = temp / "form";
    std::ofstream(form) << "uploadId=0123456789abcdef01234567";
    auto unknown = Post("/v1/dcp/uploads", form, "application/x-www-form-urlencoded");
    EXPECT_EQ(404, unknown.status) << unknown.body;
    EXPECT_EQ("Upload not found", JsonProperty(unknown.body, "message"));
    // trunc replaces the form body, so the request carries no uploadId field.
    std::ofstream(form, std::ios::trunc) << "other=1";
    auto missing = Post("/v1/dcp/uploads", form, "application/x-www-form-urlencoded");
    EXPECT_EQ(400, missing.status);
    EXPECT_EQ("uploadId is required", JsonProperty(missing.body, "message"));
    // Neither refused request leaves an announcement behind.
    EXPECT_TRUE(standIn.ReceivedAnnouncements().empty());
}

} // namespace
} // namespace Orvane::Test
