/*
 * Checks the D-Cinema thumbprint helpers against openssl run as a separate command. Each
 * certificate PEM is written to a temporary file. The command-line tools then compute the expected
 * value: either the subject's dnQualifier, or the SHA-1 of the to-be-signed DER cut out with
 * asn1parse. The library's string and byte forms must match that value. A death test checks that
 * null arguments abort with the assertion text.
 */
#include <CppUtils/DCinema/DCinemaUtils.h>
#include <CppUtils/OpenSsl/OpenSslUtils.h>

#include "TestPaths.h"
#include "support/FixtureChain.h"

#include <gtest/gtest.h>

#include <fstream>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using namespace Orvane::CppUtils;
using namespace Orvane::CppUtils::DCinema;
using namespace Orvane::CppUtils::OpenSsl;
using namespace Orvane::Test;

namespace {

std::string Oracle(const std::string& command)
{
    std::string output;
    // A failing command is recorded with its text and output. Trailing newlines are stripped so
    // that results compare equal to bare values.
    EXPECT_EQ(0, RunCommand(command, &output)) << command << "\n" << output;
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

// The dnQualifier of the certificate's own subject, as openssl prints it (RFC 2253 escapes undone).
std::string OracleDnQualifier(const std::string& pemPath)
{
    const std::string subject = Oracle("openssl x509 -noout -subject -nameopt RFC2253 -in " + ShellQuote(pemPath));
    const std::size_t start = subject.find("dnQualifier=");
    EXPECT_NE(std::string::npos, start) << subject;
    std::string value;
    // 12 is the length of "dnQualifier=". The loop stops at the first unescaped comma and keeps
    // the character after each backslash, so dnQualifier=a\+b,CN=x gives a+b.
    for (std::size_t i = start + 12; i < subject.size() && subject[i] != ','; ++i) {
        if (subject[i] == '\\' && i + 1 < subject.size())
            ++i;
        value += subject[i];
    }
    return value;
}

// SHA-1 of the certificate's to-be-signed part, cut out of its DER with openssl's own parser.
std::string OracleCertThumbprint(const std::string& pemPath, const std::string& dir)
{
    const std::string der = dir + "/cert.der";
    Oracle("openssl x509 -outform DER -in " + ShellQuote(pemPath) + " -out " + ShellQuote(der));
    // Second line of asn1parse: "    4:d=1  hl=4 l= 983 cons: SEQUENCE"
    const std::string parsed = Oracle("openssl asn1parse -inform DER -in " + ShellQuote(der) + " | sed -n 2p");
    long offset = 0, headerLength = 0, length = 0;
    EXPECT_EQ(3, std::sscanf(parsed.c_str(), " %ld:d=1 hl=%ld l=%ld", &offset, &headerLength, &length)) << parsed;
    const long size = headerLength + length;
    // asn1parse offsets count from 0, but tail -c + counts from 1. With the sample line, offset 4,
    // hl 4 and l 983 give tail -c +5 and head -c 987, which covers the header plus the contents.
    return Oracle("tail -c +" + std::to_string(offset + 1) + " " + ShellQuote(der) + " | head -c " +
                  std::to_string(size) + " | openssl sha1 -binary | openssl base64 -A");
}

} // namespace

TEST(DCinemaUtilsTest, PublicKeyThumbprintIsTheSubjectDnQualifier)
{
    TempDir dir;
    std::vector<std::string> pems = ChainPems();
    ASSERT_EQ(3u, pems.size());
    // Its dnQualifier holds a "+", which the name printer escapes.
    pems.push_back(ReadFileBytes(SharedPath("fixtures/certs/other-root.pem")));
    for (std::size_t i = 0; i < pems.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string path = dir / "cert.pem";
        // The temporary stream is destroyed at the end of the statement, which closes the file
        // before openssl reads it.
        std::ofstream(path) << pems[i];
        const std::string expected = OracleDnQualifier(path);
        // 28 base64 characters hold the 20 bytes of a SHA-1 digest.
        ASSERT_EQ(28u, expected.size());

        X509Ptr x509 = OpenSslUtils::GetX509FromPem(pems[i]);
        // The EVP key overload and the RSA overload must give the same string for each
        // certificate.
        EXPECT_EQ(expected, DCinemaUtils::GetPubKeyThumbprintStr(X509_get0_pubkey(x509.get())));
        RsaPtr rsa = OpenSslUtils::GetRsaPublicKeyFromX509(x509.get());
        EXPECT_EQ(expected, DCinemaUtils::GetPubKeyThumbprintStr(rsa.get()));
        EXPECT_EQ(20u, DCinemaUtils::GetPubKeyThumbprintBytes(rsa.get()).size());
    }
}

TEST(DCinemaUtilsTest, PrivateKeyGivesTheLeafThumbprint)
{
    RsaPtr key = OpenSslUtils::GetRsaPrivateKeyFromPemFile(SharedPath("fixtures/certs/leaf.key"), "");
    EXPECT_EQ("MekIXGBkYdh28siMnnF/Zs2JeK8=", DCinemaUtils::GetPubKeyThumbprintStr(key.get()));
}

TEST(DCinemaUtilsTest, CertificateThumbprintIsSha1OfToBeSigned)
{
    TempDir dir;
    std::vector<std::string> thumbprints;
    for (const std::string& pem : ChainPems()) {
        const std::string path = dir / "cert.pem";
        std::ofstream(path) << pem;
        X509Ptr x509 = OpenSslUtils::GetX509FromPem(pem);
        const std::string thumbprint = DCinemaUtils::GetCertThumbprintStr(x509.get());
        EXPECT_EQ(28u, thumbprint.size());
        // 20 bytes leave two bytes in the last group of three, so the base64 text ends in one '='.
        EXPECT_EQ('=', thumbprint.back());
        EXPECT_EQ(OracleCertThumbprint(path, dir.Path()), thumbprint);
        // The byte form must equal the decoded string form.
        EXPECT_EQ(OpenSslUtils::Base64Decode(thumbprint, false), DCinemaUtils::GetCertThumbprintBytes(x509.get()));
        thumbprints.push_back(thumbprint);
    }
    EXPECT_NE(thumbprints[0], thumbprints[1]);
    EXPECT_NE(thumbprints[1], thumbprints[2]);
}

TEST(DCinemaUtilsDeathTest, NullArgumentsStopTheProcess)
{
    EXPECT_DEATH(DCinemaUtils::GetCertThumbprintBytes(nullptr), "cert != NULL");
    // The cast chooses the RSA overload. Each death message is matched against the assertion text
    // printed on stderr.
    EXPECT_DEATH(DCinemaUtils::GetPubKeyThumbprintBytes(static_cast<const RSA*>(nullptr)), "pubKey != NULL");
}
