#include "support/LogCapture.h"

#include <LibLocker/EvpCrypto.h>

#include <CppUtils/OrvaneException.h>
#include <TestPaths.h>

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <fstream>

using Orvane::LibLocker::EvpCrypto;
using Orvane::Test::LogCapture;

namespace {

// The cipher as the openssl command computes it: the first 16 characters of each text are the bytes.
std::string _OpensslEncrypt(const std::string& plain)
{
    Orvane::Test::TempDir dir;
    std::ofstream(dir / "plain", std::ios::binary) << plain;
    std::string output;
    const std::string key = "37433534453042314136443339463238";  // "7C54E0B1A6D39F28" as hex
    const std::string iv = "42303941314437334535433236463438";   // "B09A1D73E5C26F48" as hex
    const int status = Orvane::Test::RunCommand("openssl enc -aes-128-cbc -K " + key + " -iv " + iv + " -in " +
                                                    Orvane::Test::ShellQuote(dir / "plain") + " | openssl base64 -A",
                                                &output);
    EXPECT_EQ(status, 0) << output;
    return output;
}

} // namespace

TEST(EvpCryptoTest, MatchesOpensslWithTheBuiltInKeyAndIv)
{
    EvpCrypto crypto;
    const std::string token = "r3fr3sh+token/with&odd=chars";
    EXPECT_EQ(crypto.GetEncryptedValue(token), _OpensslEncrypt(token));
}

TEST(EvpCryptoTest, LengthsOfTheStoredText)
{
    EvpCrypto crypto;
    struct Case {
        std::size_t plainSize;
        std::size_t textSize;
    };
    for (const Case& c : {Case{0, 24}, Case{15, 24}, Case{16, 44}, Case{31, 44}, Case{32, 64}}) {
        const std::string plain(c.plainSize, 'a');
        const std::string text = crypto.GetEncryptedValue(plain);
        EXPECT_EQ(text.size(), c.textSize) << c.plainSize;
        EXPECT_EQ(crypto.GetDecryptedValue(text), plain) << c.plainSize;
    }
}

TEST(EvpCryptoTest, RoundTripsUpToTheBufferLimitAndRefusesMore)
{
    EvpCrypto crypto;
    LogCapture log("EvpUtils");
    std::string plain;
    for (std::size_t i = 0; i < EvpCrypto::MAX_PLAIN_SIZE; ++i)
        plain += static_cast<char>('!' + i % 90);
    ASSERT_EQ(plain.size(), 1007u);
    const std::string text = crypto.GetEncryptedValue(plain);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(crypto.GetDecryptedValue(text), plain);
    EXPECT_TRUE(log.Messages(log4cplus::ERROR_LOG_LEVEL).empty());

    EXPECT_EQ(crypto.GetEncryptedValue(plain + "x"), "");
    ASSERT_EQ(log.Messages(log4cplus::ERROR_LOG_LEVEL).size(), 1u);

    // 1,024 bytes of ciphertext (made by openssl) do not fit the working buffer either.
    log.Clear();
    const std::string longText = _OpensslEncrypt(std::string(1010, 'b'));
    EXPECT_EQ(crypto.GetDecryptedValue(longText), "");
    EXPECT_EQ(log.Messages(log4cplus::ERROR_LOG_LEVEL).size(), 1u);
}

TEST(EvpCryptoTest, SameValueGivesSameTextAndZeroByteCutsTheValue)
{
    EvpCrypto crypto;
    EXPECT_EQ(crypto.GetEncryptedValue("token"), crypto.GetEncryptedValue("token"));
    const std::string withZero("abc\0def", 7);
    EXPECT_EQ(crypto.GetDecryptedValue(crypto.GetEncryptedValue(withZero)), "abc");
}

TEST(EvpCryptoTest, BadTextsGiveEmptyResultAndOneErrorRecord)
{
    EvpCrypto crypto;
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string valid = crypto.GetEncryptedValue("some refresh token value");
    std::string damaged = valid;
    damaged[5] = damaged[5] == 'A' ? 'B' : 'A';
    const Case cases[] = {
        {"", "Failed to finalize the decryption"},
        {"AAAAAAAA", "Failed to finalize the decryption"},  // 6 bytes: not a whole block
        {valid.substr(0, 24), "Failed to finalize the decryption"},
        {"not base64!", "Failed to decode the stored value: not a Base64 text"},
        {EvpCrypto("0123456789ABCDEFxx", "FEDCBA9876543210").GetEncryptedValue("other key"),
         "Failed to finalize the decryption"},
    };
    for (const Case& c : cases) {
        LogCapture log("EvpUtils");
        EXPECT_EQ(crypto.GetDecryptedValue(c.text), "") << c.text;
        EXPECT_EQ(log.Messages(log4cplus::ERROR_LOG_LEVEL), std::vector<std::string>{c.error}) << c.text;
    }
    // A damaged text fails or decrypts to something else; never the token and never a crash.
    EXPECT_NE(crypto.GetDecryptedValue(damaged), "some refresh token value");
}

TEST(EvpCryptoTest, KeyAndIvComeFromTheCaller)
{
    const EvpCrypto builtIn;
    const EvpCrypto other("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "abcdefghijklmnopqrstuvwxyz012345");
    const std::string text = other.GetEncryptedValue("token");
    EXPECT_NE(text, builtIn.GetEncryptedValue("token"));
    EXPECT_EQ(other.GetDecryptedValue(text), "token");
    // Only the first 16 characters count.
    EXPECT_EQ(EvpCrypto("ABCDEFGHIJKLMNOPzzzz", "abcdefghijklmnop").GetDecryptedValue(text), "token");
    EXPECT_THROW(EvpCrypto("short", EvpCrypto::DEFAULT_IV), Orvane::CppUtils::InvalidParameterException);
}
