#include "online/PemCertificateBlocks.h"
#include "online/RootCertificates.h"

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <fstream>

using Orvane::LibLocker::PemCertificateBlocks;
using Orvane::LibLocker::RootCertificates;

namespace {

const std::string B = "-----BEGIN CERTIFICATE-----";
const std::string E = "-----END CERTIFICATE-----";

} // namespace

TEST(PemCertificateBlocksTest, SplittingEdgeCases)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> blocks;
    };
    const Case cases[] = {
        {"LF", B + "\nAAAA\n" + E + "\n", {B + "\nAAAA\n" + E + "\n"}},
        {"CRLF", B + "\r\nAAAA\r\n" + E + "\r\n", {B + "\nAAAA\n" + E + "\n"}},
        {"no final line end", B + "\nAAAA\n" + E, {B + "\nAAAA\n" + E + "\n"}},
        {"two blocks with text between", "comment\n\n" + B + "\nA\n" + E + "\nmore\n\r\n" + B + "\nB\n" + E + "\n",
         {B + "\nA\n" + E + "\n", B + "\nB\n" + E + "\n"}},
        {"blank line inside a block", B + "\nA\n\nB\n" + E + "\n", {B + "\nA\n\nB\n" + E + "\n"}},
        {"text after BEGIN on its line", B + " trailing\nA\n" + E + "\n", {B + " trailing\nA\n" + E + "\n"}},
        {"BEGIN preceded by a blank", " " + B + "\nA\n" + E + "\n", {}},
        {"END outside a block", E + "\n" + B + "\nA\n" + E + "\n", {B + "\nA\n" + E + "\n"}},
        {"second BEGIN leaves the first unfinished", B + "\nA\n" + B + "\nB\n" + E + "\n",
         {B + "\nA\n", B + "\nB\n" + E + "\n"}},
        // After the final line feed one more, empty line is read: it lands in the open block.
        {"unfinished block at the end", B + "\nA\n", {B + "\nA\n\n"}},
        {"cut at NUL", B + "\nA\n" + E + "\n" + std::string(1, '\0') + B + "\nB\n" + E + "\n",
         {B + "\nA\n" + E + "\n"}},
        {"carriage returns on both ends", "\r" + B + "\r\r\nA\r\n" + E + "\r\n", {B + "\nA\n" + E + "\n"}},
        {"no BEGIN line", "hello\nworld\n", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PemCertificateBlocks::Split(c.text), c.blocks) << c.name;
}

TEST(PemCertificateBlocksTest, BuiltInRootsAreThePublishedTexts)
{
    const std::string starfield = RootCertificates::STARFIELD_CLASS_2_CA;
    const std::string digicert = RootCertificates::DIGICERT_HIGH_ASSURANCE_EV_ROOT_CA;
    EXPECT_EQ(starfield.size(), 1492u);
    EXPECT_EQ(digicert.size(), 1390u);

    const auto blocks = PemCertificateBlocks::Split(starfield + digicert);
    ASSERT_EQ(blocks.size(), 2u);
    // openssl reads each block and names the roots the client is meant to trust.
    const char* subjects[] = {"Starfield Class 2 Certification Authority", "DigiCert High Assurance EV Root CA"};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].find('\r'), std::string::npos);
        Orvane::Test::TempDir dir;
        std::ofstream(dir / "root.pem") << blocks[i];
        std::string output;
        ASSERT_EQ(Orvane::Test::RunCommand("openssl x509 -noout -subject -in " + Orvane::Test::ShellQuote(dir / "root.pem"),
                                           &output),
                  0)
            << output;
        EXPECT_NE(output.find(subjects[i]), std::string::npos) << output;
    }
}
