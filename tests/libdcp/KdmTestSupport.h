#pragma once

// Helpers of the KDM tests: the fixture certificate and key, text edits of KDM files, and the independent
// tools (openssl, xmlsec1, xmllint) that check what the library reads and writes.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <CppUtils/OpenSsl/OpenSslUtils.h>
#include <CppUtils/OpenSsl/RsaPtr.h>
#include <CppUtils/OpenSsl/X509Ptr.h>

#include "TestPaths.h"

namespace Orvane::Test::KdmSupport {

inline const char* const ETM_NAMESPACE = "http://www.smpte-ra.org/schemas/430-3/2006/ETM";

inline std::string KdmFixture(const std::string& name)
{
    return SharedPath("fixtures/kdm/" + name);
}

inline std::string LeafKeyPath()
{
    return SharedPath("fixtures/certs/leaf.key");
}

inline void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

// Replaces the first occurrence; the edit must apply.
inline std::string ReplaceOnce(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << "text to replace not found: " << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Every certificate of a PEM file, in file order.
inline std::vector<CppUtils::OpenSsl::X509Ptr> ReadCertificates(const std::string& path)
{
    const std::string pem = ReadFileBytes(path);
    std::vector<CppUtils::OpenSsl::X509Ptr> certificates;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        certificates.emplace_back(certificate);
    }
    BIO_free(bio);
    ERR_clear_error();
    return certificates;
}

// The leaf of the fixture chain (root, intermediate, leaf); its key is fixtures/certs/leaf.key.
inline CppUtils::OpenSsl::X509Ptr LeafCertificate()
{
    std::vector<CppUtils::OpenSsl::X509Ptr> chain = ReadCertificates(SharedPath("fixtures/certs/chain.pem"));
    EXPECT_EQ(3u, chain.size());
    return std::move(chain.back());
}

inline CppUtils::OpenSsl::RsaPtr LeafPrivateKey()
{
    return CppUtils::OpenSsl::OpenSslUtils::GetRsaPrivateKeyFromPemFile(LeafKeyPath(), "");
}

inline std::string Hex(const unsigned char* data, std::size_t size)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += DIGITS[data[i] >> 4];
        text += DIGITS[data[i] & 0x0f];
    }
    return text;
}

inline std::string Hex(const std::string& bytes)
{
    return Hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The Base64 texts of every CipherValue, in document order.
inline std::vector<std::string> CipherValues(const std::string& xml)
{
    std::vector<std::string> values;
    static const std::regex CIPHER_VALUE("<enc:CipherValue>([^<]*)</enc:CipherValue>");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), CIPHER_VALUE); it != std::sregex_iterator(); ++it) {
        values.push_back((*it)[1].str());
    }
    return values;
}

// openssl's own RSA-OAEP decryption of one CipherValue with a private key file: the plaintext key block.
inline std::string OpensslDecrypt(const TempDir& dir, const std::string& base64, const std::string& keyPath)
{
    WriteText(dir / "block.b64", base64 + "\n");
    std::string output;
    const int status = RunCommand("openssl base64 -d -in " + ShellQuote(dir / "block.b64") + " -out " +
                                      ShellQuote(dir / "block.bin") + " && openssl pkeyutl -decrypt -inkey " +
                                      ShellQuote(keyPath) + " -pkeyopt rsa_padding_mode:oaep -in " +
                                      ShellQuote(dir / "block.bin") + " -out " + ShellQuote(dir / "block.out"),
                                  &output);
    EXPECT_EQ(0, status) << output;
    return ReadFileBytes(dir / "block.out");
}

inline std::string XmlsecKdmIdOptions()
{
    return std::string(" --id-attr:Id ") + ETM_NAMESPACE + ":AuthenticatedPublic --id-attr:Id " + ETM_NAMESPACE +
           ":AuthenticatedPrivate ";
}

// xmlsec1 --verify of a KDM; returns its exit status, the output in *output.
inline int XmlsecVerifyKdm(const std::string& path, std::string* output)
{
    return RunCommand("xmlsec1 --verify --insecure --enabled-key-data x509" + XmlsecKdmIdOptions() + ShellQuote(path),
                      output);
}

// Adds an enveloped signature over both authenticated parts, made by xmlsec1 with the leaf key, as the web
// service does before a KDM is delivered. Returns the signed text.
inline std::string SignWithLeaf(const TempDir& dir, const std::string& unsignedXml,
                                const std::string& idOptions = XmlsecKdmIdOptions())
{
    const std::string signatureTemplate =
        "<ds:Signature><ds:SignedInfo>"
        "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments\"/>"
        "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
        "<ds:Reference URI=\"#ID_AuthenticatedPublic\">"
        "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference>"
        "<ds:Reference URI=\"#ID_AuthenticatedPrivate\">"
        "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference>"
        "</ds:SignedInfo><ds:SignatureValue/>"
        "<ds:KeyInfo><ds:X509Data><ds:X509Certificate/></ds:X509Data></ds:KeyInfo></ds:Signature>\n";
    const std::string templateText =
        ReplaceOnce(unsignedXml, "</DCinemaSecurityMessage>", signatureTemplate + "</DCinemaSecurityMessage>");
    WriteText(dir / "template.xml", templateText);
    std::vector<CppUtils::OpenSsl::X509Ptr> chain = ReadCertificates(SharedPath("fixtures/certs/chain.pem"));
    WriteText(dir / "leaf.pem", CppUtils::OpenSsl::OpenSslUtils::GetX509Pem(chain.back().get()));
    std::string output;
    const int status = RunCommand("xmlsec1 --sign --privkey-pem " + ShellQuote(LeafKeyPath() + "," + (dir / "leaf.pem")) +
                                      idOptions + "--output " + ShellQuote(dir / "signed.xml") + " " +
                                      ShellQuote(dir / "template.xml"),
                                  &output);
    EXPECT_EQ(0, status) << output;
    return ReadFileBytes(dir / "signed.xml");
}

// xmllint validation against copies of the published schemas; one driver schema imports every namespace a
// KDM uses from the local copies, so nothing is fetched.
inline int XmllintValidateKdm(const TempDir& dir, const std::string& path, std::string* output)
{
    const std::string schemas = dir / "schemas";
    CopyTree(SharedPath("schemas"), schemas);
    WriteText(schemas + "/kdm-driver.xsd",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:test:kdm-driver\">\n"
              "  <xs:import namespace=\"http://www.w3.org/XML/1998/namespace\" schemaLocation=\"xml.xsd\"/>\n"
              "  <xs:import namespace=\"http://www.w3.org/2000/09/xmldsig#\" schemaLocation=\"xmldsig-core-schema.xsd\"/>\n"
              "  <xs:import namespace=\"http://www.w3.org/2001/04/xmlenc#\" schemaLocation=\"xenc-schema.xsd\"/>\n"
              "  <xs:import namespace=\"http://www.smpte-ra.org/schemas/430-3/2006/ETM\" "
              "schemaLocation=\"ETM-430-3-2008.xsd\"/>\n"
              "  <xs:import namespace=\"http://www.smpte-ra.org/schemas/430-1/2006/KDM\" "
              "schemaLocation=\"KDM-430-1-2006.xsd\"/>\n"
              "</xs:schema>\n");
    return RunCommand("xmllint --noout --nonet --schema " + ShellQuote(schemas + "/kdm-driver.xsd") + " " +
                          ShellQuote(path),
                      output);
}

// An XPath value of a file, read by xmllint.
inline std::string XPath(const std::string& path, const std::string& expression)
{
    std::string output;
    RunCommand("xmllint --nonet --xpath " + ShellQuote(expression) + " " + ShellQuote(path) + " 2>/dev/null", &output);
    if (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    return output;
}

} // namespace Orvane::Test::KdmSupport
