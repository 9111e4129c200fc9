/*
 * Tests OpenSslUtils, OpenSslException and BioStrBuffer, mostly against the openssl command-line
 * tool run through the shell as an oracle. Input is written to a temporary folder, the tool's
 * output is captured, and the same operation through the library must give the identical text.
 * Base64 is checked over sizes around line and padding limits, malformed input and fixed buffers.
 * Certificates from the three-PEM fixture chain are checked for names, serials, dates, PEM and DER
 * forms and RSA keys. A table drives ASN.1 time conversion, and the last tests check messages
 * built from OpenSSL's error queue.
 */
#include <CppUtils/DateTime.h>
#include <CppUtils/OpenSsl/BioStrBuffer.h>
#include <CppUtils/OpenSsl/OpenSslException.h>
#include <CppUtils/OpenSsl/OpenSslUtils.h>

#include "TestPaths.h"
#include "ThrownMessage.h"
#include "support/FixtureChain.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Orvane::CppUtils;
using namespace Orvane::CppUtils::OpenSsl;
using namespace Orvane::Test;

namespace {

// Binary write so the oracle reads exactly the bytes the library is given.
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string Oracle(const std::string& command)
{
    std::string output;
    // A failing command is recorded as a test failure, but its output is still returned so the
    // comparison that follows shows what the tool printed.
    EXPECT_EQ(0, RunCommand(command, &output)) << command << "\n" << output;
    return output;
}

std::string TrimEnd(std::string text)
{
    // Strips only trailing CR and LF, for comparing against text that carries no final line break.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// "key=value" line of an openssl x509 print.
std::string OracleField(const std::string& pemPath, const std::string& option, const std::string& key)
{
    // RFC 2253 names and ISO 8601 dates make the tool print the same forms the library returns.
    const std::string output = Oracle("openssl x509 -noout -nameopt RFC2253 -dateopt iso_8601 " + option +
                                      " -in " + ShellQuote(pemPath));
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // rfind starting at position 0 can only match at the start, so this is a prefix test for
        // "key=".
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    }
    // A missing key records a failure and yields an empty string, so the caller's comparison fails
    // too.
    ADD_FAILURE() << "no " << key << " in " << output;
    return std::string();
}

std::vector<unsigned char> PatternBytes(std::size_t count)
{
    std::vector<unsigned char> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>((i * 167 + 13) & 0xff);
    return bytes;
}

std::string ModulusHex(const RSA* rsa)
{
    // BN_bn2hex allocates the text, which must go back through OPENSSL_free; its upper-case hex
    // matches the tool's -modulus print.
    char* hex = BN_bn2hex(RSA_get0_n(rsa));
    const std::string result = hex;
    OPENSSL_free(hex);
    return result;
}

} // namespace

// --- Base64 -----------------------------------------------------------------------------------

class Base64OracleTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Base64OracleTest, EncodesAsOpensslAndDecodesBack)
{
    TempDir dir;
    const std::vector<unsigned char> bytes = PatternBytes(GetParam());
    WriteBytes(dir / "data.bin", bytes);
    // The default output breaks lines every 64 characters and after the last; -A gives one line
    // whose only break is trimmed.
    const std::string withBreaks = Oracle("openssl base64 -in " + ShellQuote(dir / "data.bin"));
    const std::string oneLine = TrimEnd(Oracle("openssl base64 -A -in " + ShellQuote(dir / "data.bin")));

    EXPECT_EQ(withBreaks, OpenSslUtils::Base64Encode(bytes.data(), bytes.size(), true));
    const std::string encoded = OpenSslUtils::Base64Encode(bytes.data(), bytes.size(), false);
    EXPECT_EQ(oneLine, encoded);
    EXPECT_EQ(std::string::npos, encoded.find('\n'));

    EXPECT_EQ(bytes, OpenSslUtils::Base64Decode(withBreaks, true));
    EXPECT_EQ(bytes, OpenSslUtils::Base64Decode(oneLine, false));
    // Text with line breaks that lacks the final one, as XML element values usually do.
    EXPECT_EQ(bytes, OpenSslUtils::Base64Decode(TrimEnd(withBreaks), true));
}

// Sizes 0 to 3 cover empty input and each padding case; 48 bytes fill exactly one 64-character
// line, 49 spill onto a second, and 1000 span many lines.
INSTANTIATE_TEST_SUITE_P(Sizes, Base64OracleTest, ::testing::Values(0u, 1u, 2u, 3u, 20u, 48u, 49u, 1000u));

TEST(OpenSslUtilsTest, Base64LineLayout)
{
    const std::vector<unsigned char> bytes = PatternBytes(49);
    // 48 bytes encode to 64 characters plus the closing line break, 65 in all.
    const std::string one = OpenSslUtils::Base64Encode(bytes.data(), 48, true);
    EXPECT_EQ(65u, one.size());
    EXPECT_EQ('\n', one.back());
    // 49 bytes give 68 characters: a break after the first 64 and another at the very end.
    const std::string two = OpenSslUtils::Base64Encode(bytes.data(), 49, true);
    EXPECT_EQ(64u, two.find('\n'));
    EXPECT_EQ(two.size() - 1, two.rfind('\n'));
    // Four bytes are one full group of three plus one byte, so they encode to 8 characters ending
    // in two padding signs.
    EXPECT_EQ("AAEC/w==", OpenSslUtils::Base64Encode(std::vector<unsigned char>{0, 1, 2, 0xff}.data(), 4, false));
}

TEST(OpenSslUtilsTest, Base64EncodeIntoBuffer)
{
    const unsigned char bytes[] = {'a', 'b', 'c'};
    char buffer[8];
    // A 4-byte buffer holds 3 characters and the terminator, so the output is cut to "YWJ", and
    // the return counts only the characters written.
    EXPECT_EQ(3u, OpenSslUtils::Base64Encode(bytes, 3, buffer, 4, false));
    EXPECT_STREQ("YWJ", buffer);
    EXPECT_EQ(4u, OpenSslUtils::Base64Encode(bytes, 3, buffer, 5, false));
    EXPECT_STREQ("YWJj", buffer);
    // Zero input bytes still write the terminator into a one-byte buffer.
    EXPECT_EQ(0u, OpenSslUtils::Base64Encode(bytes, 0, buffer, 1, false));
    EXPECT_STREQ("", buffer);
}

TEST(OpenSslUtilsTest, Base64DecodeIntoBuffer)
{
    unsigned char buffer[8] = {};
    EXPECT_EQ(3u, OpenSslUtils::Base64Decode("YWJj", 4, buffer, sizeof(buffer), false));
    EXPECT_EQ(0, std::memcmp(buffer, "abc", 3));
    unsigned char small[2] = {};
    // A too-small buffer takes the leading bytes that fit and reports how many, rather than
    // failing.
    EXPECT_EQ(2u, OpenSslUtils::Base64Decode("YWJj", 4, small, sizeof(small), false));
    EXPECT_EQ('a', small[0]);
    EXPECT_EQ('b', small[1]);
    EXPECT_EQ(0u, OpenSslUtils::Base64Decode("", 0, buffer, sizeof(buffer), false));
}

TEST(OpenSslUtilsTest, Base64DecodeAcceptsWhitespaceOnlyWhereAllowed)
{
    const std::vector<unsigned char> abcd = {'A', 'B', 'C', 'D'};
    // Without line-break mode, a single trailing line break, LF or CR LF, is still tolerated.
    EXPECT_EQ(abcd, OpenSslUtils::Base64Decode(std::string("QUJDRA==\n"), false));
    EXPECT_EQ(abcd, OpenSslUtils::Base64Decode(std::string("QUJDRA==\r\n"), false));
    // Line-break mode accepts leading indentation, CR LF between lines and trailing spaces, as in
    // indented XML element text.
    EXPECT_EQ(abcd, OpenSslUtils::Base64Decode(std::string("\n    QUJD\r\n    RA==\n  "), true));
    EXPECT_TRUE(OpenSslUtils::Base64Decode(std::string(), true).empty());
    // A null pointer with zero length is empty input, not an error.
    EXPECT_TRUE(OpenSslUtils::Base64Decode(nullptr, 0, false).empty());
}

class Base64MalformedTest : public ::testing::TestWithParam<std::pair<const char*, bool>> {};

// A malformed text must never pass as a valid (empty or short) value.
TEST_P(Base64MalformedTest, Throws)
{
    const std::string text = GetParam().first;
    const bool withLineBreaks = GetParam().second;
    // The string form and the buffer form must both reject each text with the same message.
    EXPECT_EQ("Invalid Base64 text", ThrownMessage<InvalidParameterException>([&] {
                  OpenSslUtils::Base64Decode(text, withLineBreaks);
              }));
    unsigned char buffer[16];
    EXPECT_EQ("Invalid Base64 text", ThrownMessage<InvalidParameterException>([&] {
                  (void)OpenSslUtils::Base64Decode(text.data(), text.size(), buffer, sizeof(buffer), withLineBreaks);
              }));
}

// Cases cover characters outside the alphabet, lengths not a multiple of four, padding in the
// middle or in excess, trailing junk, a break or space where breaks are not allowed, data after
// padding, and the URL-safe alphabet.
INSTANTIATE_TEST_SUITE_P(
    Texts, Base64MalformedTest,
    ::testing::Values(std::make_pair("!!!!", false), std::make_pair("!!!!", true), std::make_pair("QUJ", false),
                      std::make_pair("QUJDRA", true), std::make_pair("QU=D", false), std::make_pair("A===", false),
                      std::make_pair("QUJD!", false), std::make_pair("QUJD\nRA==", false),
                      std::make_pair("QUJD RA==", false), std::make_pair("QUJDRA==QUJD", true),
                      std::make_pair("Q-_D", false)));

TEST(OpenSslUtilsDeathTest, ZeroSizedBuffersStopTheProcess)
{
    const unsigned char bytes[] = {1};
    char text[1];
    unsigned char data[1];
    // Zero-sized output buffers fail an assertion, and its condition text is what each death check
    // matches.
    EXPECT_DEATH(OpenSslUtils::Base64Encode(bytes, 1, text, 0, false), "base64DataSize > 0");
    EXPECT_DEATH((void)OpenSslUtils::Base64Decode("AQ==", 4, data, 0, false), "dataSize > 0");
}

TEST(OpenSslUtilsTest, RandomBytesDiffer)
{
    std::vector<unsigned char> first(32), second(32);
    OpenSslUtils::GetRandomBytes(first.data(), first.size());
    OpenSslUtils::GetRandomBytes(second.data(), second.size());
    // Two 32-byte draws matching has negligible chance, so inequality shows the generator does not
    // repeat its output.
    EXPECT_NE(first, second);
    // Zero bytes into a null buffer is accepted without failing.
    OpenSslUtils::GetRandomBytes(nullptr, 0);
}

// --- Certificates -------------------------------------------------------------------------------

TEST(OpenSslUtilsTest, CertificateFieldsMatchOpenssl)
{
    TempDir dir;
    const std::vector<std::string> pems = ChainPems();
    // The fixture chain holds three certificates; index 0 is the self-signed one, as the last
    // check in the loop expects.
    ASSERT_EQ(3u, pems.size());
    for (std::size_t i = 0; i < pems.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string path = dir / ("cert" + std::to_string(i) + ".pem");
        std::ofstream(path) << pems[i];

        X509Ptr x509 = OpenSslUtils::GetX509FromPem(pems[i]);
        ASSERT_TRUE(x509);
        EXPECT_EQ(OracleField(path, "-subject", "subject"),
                  OpenSslUtils::GetDnFromX509Name(X509_get_subject_name(x509.get())));
        EXPECT_EQ(OracleField(path, "-issuer", "issuer"),
                  OpenSslUtils::GetDnFromX509Name(X509_get_issuer_name(x509.get())));
        const std::string serialHex = OracleField(path, "-serial", "serial");
        // The tool prints the serial in hex while the library gives decimal; stoull with base 16
        // bridges them, so "07" becomes "7".
        EXPECT_EQ(std::to_string(std::stoull(serialHex, nullptr, 16)), OpenSslUtils::GetX509SerialNumber(x509.get()));

        std::string notBefore = OracleField(path, "-startdate", "notBefore");
        std::string notAfter = OracleField(path, "-enddate", "notAfter");
        // The tool's ISO dates separate date and time with a space at index 10; a 'T' there gives
        // the library's form.
        notBefore[10] = 'T';
        notAfter[10] = 'T';
        EXPECT_EQ(notBefore, OpenSslUtils::GetDateTimeStrFromAsn1Time(X509_get0_notBefore(x509.get())));
        EXPECT_EQ(notAfter, OpenSslUtils::GetDateTimeStrFromAsn1Time(X509_get0_notAfter(x509.get())));

        // Only the first certificate of the chain is self-signed.
        EXPECT_EQ(i == 0, OpenSslUtils::IsX509SelfSigned(x509.get()));
    }
}

TEST(OpenSslUtilsTest, KnownLeafFields)
{
    X509Ptr leaf = OpenSslUtils::GetX509FromPem(ChainPems().at(2));
    // Entries are joined in RFC 2253 order with commas and no spaces, matching the tool's -nameopt
    // RFC2253 print.
    EXPECT_EQ("dnQualifier=MekIXGBkYdh28siMnnF/Zs2JeK8=,CN=CS.smpte-430-2.LEAF.NOT_FOR_PRODUCTION,"
              "OU=example.org,O=example.org",
              OpenSslUtils::GetDnFromX509Name(X509_get_subject_name(leaf.get())));
    EXPECT_EQ("7", OpenSslUtils::GetX509SerialNumber(leaf.get()));
    EXPECT_EQ("2022-12-22T20:02:54Z", OpenSslUtils::GetDateTimeStrFromAsn1Time(X509_get0_notBefore(leaf.get())));

    const X509_NAME* subject = X509_get_subject_name(leaf.get());
    // A start of -1 searches from the first entry; a negative result would mean the name has no
    // common name.
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    ASSERT_GE(index, 0);
    EXPECT_EQ("CS.smpte-430-2.LEAF.NOT_FOR_PRODUCTION",
              OpenSslUtils::GetMbStrFromAsn1Str(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index))));
}

TEST(OpenSslUtilsTest, PemAndDerMatchOpenssl)
{
    TempDir dir;
    for (const std::string& pem : ChainPems()) {
        const std::string path = dir / "cert.pem";
        std::ofstream(path) << pem;
        X509Ptr x509 = OpenSslUtils::GetX509FromPem(pem);
        // PEM output must match the tool byte for byte, line breaks included, and DER comes back
        // as Base64 with the tool's line breaks.
        EXPECT_EQ(Oracle("openssl x509 -in " + ShellQuote(path)), OpenSslUtils::GetX509Pem(x509.get()));
        EXPECT_EQ(Oracle("openssl x509 -outform DER -in " + ShellQuote(path) + " | openssl base64"),
                  OpenSslUtils::GetX509DerBase64(x509.get()));
    }
}

TEST(OpenSslUtilsTest, FirstCertificateOfAText)
{
    // The whole chain file is passed, and only its first certificate is parsed: the self-signed
    // one with serial 5.
    X509Ptr x509 = OpenSslUtils::GetX509FromPem(ReadFileBytes(SharedPath("fixtures/certs/chain.pem")));
    EXPECT_TRUE(OpenSslUtils::IsX509SelfSigned(x509.get()));
    EXPECT_EQ("5", OpenSslUtils::GetX509SerialNumber(x509.get()));
}

TEST(OpenSslUtilsTest, BadPemGivesOpensslReason)
{
    // The message is the caller's text, a colon and the reason taken from OpenSSL's error queue;
    // empty input fails the same way.
    EXPECT_EQ("Reading X509 from PEM failed: no start line",
              ThrownMessage<OpenSslException>([] { OpenSslUtils::GetX509FromPem("not a certificate"); }));
    EXPECT_EQ("Reading X509 from PEM failed: no start line",
              ThrownMessage<OpenSslException>([] { OpenSslUtils::GetX509FromPem(""); }));
    // OpenSSL 3's key decoders put their own reason first in the queue.
    const std::string privateKey =
        ThrownMessage<OpenSslException>([] { OpenSslUtils::GetRsaPrivateKeyFromPem("garbage", ""); });
    // Only the prefix is compared, since the reason text depends on which decoder reported first.
    EXPECT_EQ(0u, privateKey.rfind("Reading RSA private key from PEM failed: ", 0)) << privateKey;
    EXPECT_EQ("Reading RSA public key from PEM failed: no start line",
              ThrownMessage<OpenSslException>([] { OpenSslUtils::GetRsaPublicKeyFromPem("garbage"); }));
}

TEST(OpenSslUtilsTest, TruncatedPemIsRefused)
{
    const std::string pem = ChainPems().at(0);
    // Keeps the header and the first half of the Base64 body, then closes the block so that only
    // the body is damaged.
    const std::string cut = pem.substr(0, pem.size() / 2) + "\n-----END CERTIFICATE-----\n";
    const std::string message = ThrownMessage<OpenSslException>([&] { OpenSslUtils::GetX509FromPem(cut); });
    EXPECT_EQ(0u, message.rfind("Reading X509 from PEM failed: ", 0)) << message;
}

// --- RSA keys ------------------------------------------------------------------------------------

TEST(OpenSslUtilsTest, PrivateKeyMatchesLeafCertificate)
{
    const std::string keyPath = SharedPath("fixtures/certs/leaf.key");
    TempDir dir;
    std::ofstream(dir / "leaf.pem") << ChainPems().at(2);
    const std::string modulus = TrimEnd(Oracle("openssl x509 -noout -modulus -in " + ShellQuote(dir / "leaf.pem")));

    // An empty passphrase is given for the unencrypted fixture key.
    RsaPtr fromFile = OpenSslUtils::GetRsaPrivateKeyFromPemFile(keyPath, "");
    EXPECT_EQ(modulus, "Modulus=" + ModulusHex(fromFile.get()));
    // A private exponent is present only in a private key; the public key taken from the
    // certificate below has none.
    EXPECT_NE(nullptr, RSA_get0_d(fromFile.get()));

    RsaPtr fromText = OpenSslUtils::GetRsaPrivateKeyFromPem(ReadFileBytes(keyPath), "");
    EXPECT_EQ(modulus, "Modulus=" + ModulusHex(fromText.get()));

    X509Ptr leaf = OpenSslUtils::GetX509FromPem(ChainPems().at(2));
    RsaPtr publicKey = OpenSslUtils::GetRsaPublicKeyFromX509(leaf.get());
    EXPECT_EQ(modulus, "Modulus=" + ModulusHex(publicKey.get()));
    EXPECT_EQ(nullptr, RSA_get0_d(publicKey.get()));

    // -RSAPublicKey_out writes the PKCS#1 public-key PEM; stderr is dropped so only the PEM text
    // is captured.
    const std::string pkcs1 =
        Oracle("openssl rsa -in " + ShellQuote(keyPath) + " -RSAPublicKey_out 2>/dev/null");
    RsaPtr fromPublicPem = OpenSslUtils::GetRsaPublicKeyFromPem(pkcs1);
    EXPECT_EQ(modulus, "Modulus=" + ModulusHex(fromPublicPem.get()));
}

TEST(OpenSslUtilsTest, EncryptedPrivateKeyNeedsItsPassphrase)
{
    TempDir dir;
    const std::string encrypted = dir / "encrypted.key";
    // Re-encrypts the fixture key with AES-128 under a known passphrase; 2>&1 folds the tool's
    // notices into the output, which is ignored here.
    Oracle("openssl rsa -in " + ShellQuote(SharedPath("fixtures/certs/leaf.key")) +
           " -aes128 -passout pass:secret -out " + ShellQuote(encrypted) + " 2>&1");
    RsaPtr key = OpenSslUtils::GetRsaPrivateKeyFromPemFile(encrypted, "secret");
    EXPECT_NE(nullptr, RSA_get0_d(key.get()));
    // A wrong or empty passphrase fails at once (no prompt on a terminal).
    for (const char* passphrase : {"wrong", ""}) {
        const std::string message =
            ThrownMessage<OpenSslException>([&] { OpenSslUtils::GetRsaPrivateKeyFromPemFile(encrypted, passphrase); });
        EXPECT_EQ(0u, message.rfind("Reading RSA private key from PEM failed: ", 0)) << message;
    }
}

TEST(OpenSslUtilsTest, MissingKeyFile)
{
    // An unopenable key file raises IoErrorException carrying the system's reason, not
    // OpenSslException.
    EXPECT_EQ("Opening PEM file failed: No such file or directory", ThrownMessage<IoErrorException>([] {
                  OpenSslUtils::GetRsaPrivateKeyFromPemFile("/nonexistent/leaf.key", "");
              }));
}

TEST(OpenSslUtilsTest, EcCertificateHasNoRsaKey)
{
    TempDir dir;
    // A fresh one-day self-signed certificate on prime256v1, so its key is an EC key and not RSA.
    Oracle("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=ec -days 1"
           " -keyout " + ShellQuote(dir / "ec.key") + " -out " + ShellQuote(dir / "ec.pem") + " 2>&1");
    X509Ptr x509 = OpenSslUtils::GetX509FromPem(ReadFileBytes(dir / "ec.pem"));
    EXPECT_EQ("Public key is not a RSA", ThrownMessage<InvalidParameterException>([&] {
                  OpenSslUtils::GetRsaPublicKeyFromX509(x509.get());
              }));
}

// --- ASN.1 times --------------------------------------------------------------------------------

namespace {

struct Asn1TimeCase {
    int type;
    const char* text;
    const char* expected; // result, or the exception message
};

std::string Convert(const Asn1TimeCase& c)
{
    // ASN1_STRING_set with length -1 takes strlen of the text, so the length in each error message
    // is the text's length.
    ASN1_STRING* time = ASN1_STRING_type_new(c.type);
    ASN1_STRING_set(time, c.text, -1);
    std::string result;
    // A thrown message becomes the result, so one table column holds either the converted time or
    // the expected error.
    try {
        result = OpenSslUtils::GetDateTimeStrFromAsn1Time(time);
    } catch (const OrvaneException& exception) {
        result = exception.what();
    }
    // Freed after the try, so both outcomes release the string.
    ASN1_STRING_free(time);
    return result;
}

} // namespace

class Asn1TimeTest : public ::testing::TestWithParam<Asn1TimeCase> {};

TEST_P(Asn1TimeTest, Converts)
{
    const std::string result = Convert(GetParam());
    EXPECT_EQ(GetParam().expected, result);
    // Every converted time is read back by the date-time parser unchanged.
    if (!result.empty() && result[0] != 'U') {
        EXPECT_EQ(result, DateTime(result).GetIso8601String(true));
    }
}

// Rows pin the UTC two-digit year split (49 gives 2049, 50 gives 1950), a leap day, generalized
// times in 2038 and 2106, and offsets rewritten as +HH:MM. They also pin rejected input: no zone,
// an empty text, a UTC-length text tagged generalized, a non-digit, loose digits, a bare or short
// offset, and a non-time type, whose message names the type instead of a length.
INSTANTIATE_TEST_SUITE_P(
    Times, Asn1TimeTest,
    ::testing::Values(
        Asn1TimeCase{V_ASN1_UTCTIME, "491231235959Z", "2049-12-31T23:59:59Z"},
        Asn1TimeCase{V_ASN1_UTCTIME, "500101000000Z", "1950-01-01T00:00:00Z"},
        Asn1TimeCase{V_ASN1_UTCTIME, "000229120000Z", "2000-02-29T12:00:00Z"},
        Asn1TimeCase{V_ASN1_GENERALIZEDTIME, "20380119031408Z", "2038-01-19T03:14:08Z"},
        Asn1TimeCase{V_ASN1_GENERALIZEDTIME, "21060207062815Z", "2106-02-07T06:28:15Z"},
        Asn1TimeCase{V_ASN1_UTCTIME, "491231235959+0130", "2049-12-31T23:59:59+01:30"},
        Asn1TimeCase{V_ASN1_GENERALIZEDTIME, "20380119031408-0500", "2038-01-19T03:14:08-05:00"},
        Asn1TimeCase{V_ASN1_UTCTIME, "491231235959", "Unsupported ASN1 time(type: 23, length: 12)"},
        Asn1TimeCase{V_ASN1_UTCTIME, "", "Unsupported ASN1 time(type: 23, length: 0)"},
        Asn1TimeCase{V_ASN1_GENERALIZEDTIME, "491231235959Z", "Unsupported ASN1 time(type: 24, length: 13)"},
        Asn1TimeCase{V_ASN1_UTCTIME, "4912312359x9Z", "Unsupported ASN1 time(type: 23, length: 13)"},
        Asn1TimeCase{V_ASN1_GENERALIZEDTIME, "2038-1-19T3:1Z", "Unsupported ASN1 time(type: 24, length: 14)"},
        Asn1TimeCase{V_ASN1_UTCTIME, "491231235959+", "Unsupported ASN1 time(type: 23, length: 13)"},
        Asn1TimeCase{V_ASN1_UTCTIME, "491231235959+013", "Unsupported ASN1 time(type: 23, length: 16)"},
        Asn1TimeCase{V_ASN1_UTCTIME, "491231235959-01:3", "Unsupported ASN1 time(type: 23, length: 17)"},
        Asn1TimeCase{V_ASN1_OCTET_STRING, "491231235959Z", "Unsupported ASN1 time type 4"}));

// --- Exceptions and BIO buffers -----------------------------------------------------------------

TEST(OpenSslExceptionTest, ReasonTexts)
{
    // Empties the error queue so the first two exceptions see no pending error.
    ERR_clear_error();
    // With nothing queued, the reason is "error" plus a code, 0 by default or the number given.
    EXPECT_STREQ("Signing failed: error 0", OpenSslException("Signing failed").what());
    EXPECT_STREQ("Signing failed: error 12345", OpenSslException(12345, "Signing failed").what());
    // Queues a PEM no-start-line error; the exception takes its reason text and removes it,
    // leaving the queue empty as the last check shows.
    ERR_put_error(ERR_LIB_PEM, 0, PEM_R_NO_START_LINE, __FILE__, __LINE__);
    EXPECT_STREQ("Reading failed: no start line", OpenSslException("Reading failed").what());
    EXPECT_EQ(0u, ERR_peek_error());
}

TEST(OpenSslExceptionTest, TlsErrorCode)
{
    // The context and connection exist only so the constructor has a connection to classify the -1
    // result against.
    SSL_CTX* context = SSL_CTX_new(TLS_method());
    SSL* ssl = SSL_new(context);
    ERR_clear_error();
    // A failed call with an empty error queue is a system-call error (SSL_ERROR_SYSCALL, 5).
    EXPECT_STREQ("Handshake failed: error 5", OpenSslException(ssl, -1, "Handshake failed").what());
    SSL_free(ssl);
    SSL_CTX_free(context);
}

TEST(BioStrBufferTest, HoldsWrittenText)
{
    BioStrBuffer empty;
    EXPECT_EQ("", empty.GetString());
    BioStrBuffer text("hello");
    EXPECT_EQ("hello", text.GetString());
    // The buffer converts to a BIO pointer; BIO_puts returns the 6 characters it appended after
    // the initial text.
    EXPECT_EQ(6, BIO_puts(text, " world"));
    EXPECT_EQ("hello world", text.GetString());
}
