/*
 * Checks that documents handed to DralikClient for signing come back signed and verifiable. A CPL
 * and a PKL go out through Sign, and a KDM, its signature stripped first, through UploadKdm; each
 * is then polled for with GetSignedAssetXml under its own id, the Id for the CPL and PKL and the
 * MessageId for the KDM. Every result is judged twice: by the xmlsec1 tool run as a shell command,
 * and by the document library's VerifyDigitalSignature, which must also refuse a copy with one
 * character of signed text changed.
 */
#include "support/SignedInClient.h"

#include <LibLocker/DralikClient.h>

#include <LibDcp/Exceptions.h>
#include <LibDcp/Utils.h>
#include <LibDcp/XmlDocumentParser.h>

#include <CppUtils/OrvaneException.h>
#include <CppUtils/Uuid.h>
#include <StandIn.h>
#include <TestPaths.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

using Orvane::CppUtils::Uuid;
using Orvane::LibLocker::DralikClient;
using Orvane::Test::ReadFileBytes;
using Orvane::Test::RunCommand;
using Orvane::Test::ShellQuote;
using Orvane::Test::StandIn;
using Orvane::Test::TempDir;

namespace {

// These flags make xmlsec1 treat the Id attribute of the KDM's AuthenticatedPublic and
// AuthenticatedPrivate elements as an ID, so the signature's references to them resolve.
const char* const KDM_ID_ATTRIBUTES =
    " --id-attr:Id http://www.smpte-ra.org/schemas/430-3/2006/ETM:AuthenticatedPublic"
    " --id-attr:Id http://www.smpte-ra.org/schemas/430-3/2006/ETM:AuthenticatedPrivate";

// The Id element's value without "urn:uuid:".
std::string _DocumentId(const std::string& xml, const std::string& element)
{
    // The 36 characters after the prefix are a textual UUID, as after "<Id>urn:uuid:"; a missing
    // element gives an empty string, which the callers' size check of 36 turns into a failure.
    const std::string open = "<" + element + ">urn:uuid:";
    const std::size_t start = xml.find(open);
    if (start == std::string::npos)
        return std::string();
    return xml.substr(start + open.size(), 36);
}

std::string _WaitForSignedXml(DralikClient& client, const Uuid& id)
{
    // Starting from a non-empty value proves that each unready answer empties the output; 50 polls
    // 100 ms apart bound the wait at about five seconds.
    std::string xml = "unchanged";
    for (int poll = 0; poll < 50; ++poll) {
        if (client.GetSignedAssetXml(id, xml))
            return xml;
        EXPECT_EQ(xml, "");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "never signed: " << id.ToString();
    return std::string();
}

// xmlsec1 is the independent judge of the signature; returns its output, empty when it verified.
std::string _XmlsecFailure(const std::string& xml, const std::string& extraArguments = "")
{
    TempDir dir;
    // Written in binary mode so the signed bytes reach xmlsec1 unaltered.
    std::ofstream(dir / "signed.xml", std::ios::binary) << xml;
    std::string output;
    const int status = RunCommand("xmlsec1 --verify --insecure --enabled-key-data x509" + extraArguments + " " +
                                      ShellQuote(dir / "signed.xml") + " 2>&1",
                                  &output);
    // Verified means exit status 0 and an OK in the output; otherwise the whole output is returned
    // to show in the failure message.
    return status == 0 && output.find("OK") != std::string::npos ? std::string() : output;
}

std::string _WithoutSignature(const std::string& xml)
{
    const std::size_t start = xml.find("<ds:Signature>");
    const std::string end = "</ds:Signature>";
    const std::size_t stop = xml.find(end);
    if (start == std::string::npos || stop == std::string::npos)
        return xml;
    // The cut starts at the newline before the signature, dropping its indentation, or at the tag
    // when no newline precedes it; without both tags the text is returned unchanged.
    std::size_t lineStart = xml.rfind('\n', start);
    lineStart = lineStart == std::string::npos ? start : lineStart;
    return xml.substr(0, lineStart) + xml.substr(stop + end.size());
}

// The document library's verifier is the second judge; one changed character in the signed content
// must make it refuse.
void _ExpectDocumentLibraryVerifies(const std::string& signedXml, bool isKdm, const std::string& changedElement)
{
    const Orvane::LibDcp::XmlDocumentParser::Texts texts = {"signed.xml", "Signed document", "XML error: %s",
                                                             "DOM error: %s"};
    const std::vector<std::uint8_t> bytes(signedXml.begin(), signedXml.end());
    {
        Orvane::LibDcp::XmlDocumentParser parser(bytes, texts);
        const auto* document = parser.ParseWellFormed(Orvane::LibDcp::XmlDocumentParser::FailureKind::Orvane);
        EXPECT_NO_THROW(Orvane::LibDcp::Utils::VerifyDigitalSignature(document, isKdm));
    }
    std::string tampered = signedXml;
    const std::size_t element = tampered.find("<" + changedElement);
    ASSERT_NE(element, std::string::npos) << changedElement;
    // The first character after the opening tag's '>' becomes X, or Y when it already is X, so it
    // always differs: "<AnnotationText>Film" becomes "<AnnotationText>Xilm".
    const std::size_t text = tampered.find('>', element) + 1;
    tampered[text] = tampered[text] == 'X' ? 'Y' : 'X';
    const std::vector<std::uint8_t> tamperedBytes(tampered.begin(), tampered.end());
    Orvane::LibDcp::XmlDocumentParser parser(tamperedBytes, texts);
    const auto* document = parser.ParseWellFormed(Orvane::LibDcp::XmlDocumentParser::FailureKind::Orvane);
    EXPECT_THROW(Orvane::LibDcp::Utils::VerifyDigitalSignature(document, isKdm),
                 Orvane::LibDcp::SignatureFailureException);
}

class DralikClientSigningTest : public ::testing::Test {
protected:
    StandIn _standIn;
};

} // namespace

TEST_F(DralikClientSigningTest, CplAndPklComeBackSigned)
{
    auto client = Orvane::Test::MakeSignedInClient(_standIn);
    const std::string folder = Orvane::Test::SharedPath("fixtures/dcp/smpte-plain/");
    for (const char* name : {"cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml", "pkl_d199d58b-5ef8-4d49-b270-07e590ccb280.xml"}) {
        const std::string document = ReadFileBytes(folder + name);
        const std::string id = _DocumentId(document, "Id");
        ASSERT_EQ(id.size(), 36u) << name;
        client->Sign(document);
        const std::string signedXml = _WaitForSignedXml(*client, Uuid(id));
        ASSERT_FALSE(signedXml.empty()) << name;
        EXPECT_NE(signedXml.find(id), std::string::npos);
        EXPECT_EQ(_XmlsecFailure(signedXml), "") << name;
        _ExpectDocumentLibraryVerifies(signedXml, false, "AnnotationText");
    }
    for (const auto& record : _standIn.ReceivedRequests())
        if (record.path == "/v1/signer/jobs" && record.method == "POST")
            EXPECT_EQ(record.contentType, "application/xml");
}

TEST_F(DralikClientSigningTest, UploadedKdmComesBackSignedByItsMessageId)
{
    auto client = Orvane::Test::MakeSignedInClient(_standIn);
    // Stripping the fixture's signature makes any signature on the result the service's own; the
    // check below finds neither the opening nor the closing tag.
    const std::string kdm = _WithoutSignature(ReadFileBytes(Orvane::Test::SharedPath("fixtures/kdm/smpte-kdm-2.xml")));
    ASSERT_EQ(kdm.find("Signature>"), std::string::npos);
    const std::string messageId = _DocumentId(kdm, "MessageId");
    ASSERT_EQ(messageId.size(), 36u);

    client->UploadKdm(kdm);
    const std::string signedKdm = _WaitForSignedXml(*client, Uuid(messageId));
    ASSERT_FALSE(signedKdm.empty());
    EXPECT_NE(signedKdm.find(messageId), std::string::npos);
    EXPECT_EQ(_XmlsecFailure(signedKdm, KDM_ID_ATTRIBUTES), "");
    _ExpectDocumentLibraryVerifies(signedKdm, true, "AnnotationText");
    ASSERT_EQ(_standIn.ReceivedKdms().size(), 1u);
}

TEST_F(DralikClientSigningTest, UnknownDocumentAndRefusedDocuments)
{
    auto client = Orvane::Test::MakeSignedInClient(_standIn);
    std::string xml = "unchanged";
    // An id the service does not know throws rather than returning false, which the wait above
    // reads as not signed yet.
    EXPECT_THROW(client->GetSignedAssetXml(Uuid::Generate(), xml), Orvane::CppUtils::OrvaneException);
    EXPECT_THROW(client->Sign("this is not XML"), Orvane::CppUtils::OrvaneException);
}
