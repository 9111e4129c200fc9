/*
 * Exercises Uuid parsing, formatting, comparison, hashing and generation with Google Test. Fixed
 * texts and parameterised lists pin which spellings parse to one canonical value and which fail
 * with which exact message. A seeded random sweep checks that IsValid agrees with the throwing
 * constructor on every text it produces. Ordering, equality and std::hash are checked against each
 * other through std::set and std::unordered_set, and generated values are checked for the version
 * and variant characters of the random form.
 */
#include "CppUtils/OrvaneException.h"
#include "CppUtils/Uuid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>
#include <set>
#include <string>
#include <unordered_set>

using Orvane::CppUtils::InvalidParameterException;
using Orvane::CppUtils::Uuid;

namespace {

// PLAIN and PLAIN_BYTES describe the same value; the text-order test checks GetBytes against the
// array and also rebuilds the Uuid from it.
const char PLAIN[] = "0123abcd-4567-89ef-a0b1-c2d3e4f50617";
const unsigned char PLAIN_BYTES[16] = {0x01, 0x23, 0xab, 0xcd, 0x45, 0x67, 0x89, 0xef,
                                       0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5, 0x06, 0x17};

// Turns a parse into a comparable string: the exception message when InvalidParameterException is
// thrown, otherwise "parsed as " plus the value. An unexpected success then shows up in the
// failure output instead of as a bare mismatch, and any other exception type escapes and fails the
// test.
std::string ParseFailure(const std::string& text) {
    try {
        Uuid value(text);
        return "parsed as " + value.ToString();
    } catch (const InvalidParameterException& e) {
        return e.what();
    }
}

TEST(UuidTest, DefaultIsNil) {
    const Uuid value;
    EXPECT_EQ(value, Uuid::NIL);
    EXPECT_EQ(value.ToString(), Uuid::NIL_STRING);
    EXPECT_EQ(value.ToUrn(), Uuid::NIL_URN);
    // The size constants count characters without a terminator, as std::string::size does.
    EXPECT_EQ(std::string(Uuid::NIL_STRING).size(), Uuid::STRING_SIZE);
    EXPECT_EQ(std::string(Uuid::NIL_URN).size(), Uuid::URN_SIZE);
}

TEST(UuidTest, TextBytesInTextOrder) {
    const Uuid value(PLAIN);
    EXPECT_EQ(0, std::memcmp(value.GetBytes(), PLAIN_BYTES, 16));
    EXPECT_EQ(Uuid(PLAIN_BYTES), value);
    EXPECT_EQ(value.ToString(), PLAIN);
    EXPECT_EQ(value.ToUrn(), std::string("urn:uuid:") + PLAIN);
}


class UuidAcceptedFormsTest : public ::testing::TestWithParam<const char*> {};

// Every accepted spelling must both pass IsValid and print as the lower-case, prefix-free PLAIN,
// so parsing folds case and drops any urn prefix.
TEST_P(UuidAcceptedFormsTest, ParsesToTheSameValue) {
    EXPECT_TRUE(Uuid::IsValid(GetParam()));
    EXPECT_EQ(Uuid(GetParam()).ToString(), PLAIN);
}

INSTANTIATE_TEST_SUITE_P(
    Uuid, UuidAcceptedFormsTest,
    ::testing::Values("0123abcd-4567-89ef-a0b1-c2d3e4f50617",          // plain
                      "0123ABCD-4567-89EF-A0B1-C2D3E4F50617",          // upper case
                      "urn:uuid:0123abcd-4567-89ef-a0b1-c2d3e4f50617", // urn
                      "URN:UUID:0123ABCD-4567-89EF-A0B1-C2D3E4F50617", // upper-case urn
                      "uXXXXXXX:0123abcd-4567-89ef-a0b1-c2d3e4f50617", // any prefix after u
                      "0123abcd+4567 89ef.a0b1_c2d3e4f50617",          // any character for the dashes
                      "0123abcd-4567-89ef-a0b1-c2d3e4f50617trailing1")); // 45 characters read from the start

class UuidRefusedFormsTest : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

// Checking the message and IsValid together keeps the two validation paths from drifting apart on
// any listed text.
TEST_P(UuidRefusedFormsTest, FailsWithExactMessage) {
    const std::string& text = GetParam().first;
    EXPECT_EQ(ParseFailure(text), GetParam().second);
    EXPECT_FALSE(Uuid::IsValid(text));
}

INSTANTIATE_TEST_SUITE_P(
    Uuid, UuidRefusedFormsTest,
    ::testing::Values(
        std::make_pair(std::string(""), std::string("Invalid uuid string: length not supported")),
        std::make_pair(std::string("0123abcd-4567-89ef-a0b1-c2d3e4f5061"),
                       std::string("Invalid uuid string: length not supported")),
        std::make_pair(std::string("0123abcd-4567-89ef-a0b1-c2d3e4f506177"),
                       std::string("Invalid uuid string: length not supported")),
        std::make_pair(std::string("urn:uuid:0123abcd-4567-89ef-a0b1-c2d3e4f5061"),
                       std::string("Invalid uuid string: length not supported")),
        std::make_pair(std::string("urn:uuid:0123abcd-4567-89ef-a0b1-c2d3e4f506177"),
                       std::string("Invalid uuid string: length not supported")),
        // Read from the urn offset, a 36-character text would run past its end.
        std::make_pair(std::string("u123abcd-4567-89ef-a0b1-c2d3e4f50617"),
                       std::string("Invalid uuid string: length not supported")),
        std::make_pair(std::string("U123abcd-4567-89ef-a0b1-c2d3e4f50617"),
                       std::string("Invalid uuid string: length not supported")),
        std::make_pair(std::string("0123abcg-4567-89ef-a0b1-c2d3e4f50617"),
                       std::string("Invalid uuid string: invalid hex digit 'g'")),
        std::make_pair(std::string("0123abcd-4567-89ef-a0b1-c2d3e4f5061G"),
                       std::string("Invalid uuid string: invalid hex digit 'G'")),
        std::make_pair(std::string("urn:uuid:0123abcd-4567-89ef-a0b1-c2d3e4f5061z"),
                       std::string("Invalid uuid string: invalid hex digit 'z'")),
        // Only the first offending character is named.
        std::make_pair(std::string("x123abcd-4567-89ef-a0b1-c2d3e4f5061y"),
                       std::string("Invalid uuid string: invalid hex digit 'x'")),
        std::make_pair(std::string("0123 bcd-4567-89ef-a0b1-c2d3e4f50617"),
                       std::string("Invalid uuid string: invalid hex digit ' '"))));

// Lengths run from 30 to 49 (30 plus 0..19), which covers both the 36- and 45-character forms. The
// alphabet mixes digits, both letter cases, the urn prefix characters, dashes and two non-digits,
// so every branch of the parser is reached. The fixed seed makes the sweep repeat identically.
TEST(UuidTest, ArbitraryTextEitherParsesOrThrowsInvalidParameter) {
    const std::string alphabet = "0123456789abcdefABCDEFuU:-g ";
    std::mt19937 random(4122);
    for (int i = 0; i < 20000; ++i) {
        std::string text(30 + random() % 20, '0');
        for (char& c : text) {
            c = alphabet[random() % alphabet.size()];
        }
        // Only InvalidParameterException counts as a refusal; whichever way the constructor goes,
        // IsValid must say the same.
        try {
            const Uuid value(text);
            EXPECT_TRUE(Uuid::IsValid(text));
        } catch (const InvalidParameterException&) {
            EXPECT_FALSE(Uuid::IsValid(text));
        }
    }
}

TEST(UuidTest, EmbeddedNulIsAnInvalidDigitNotTheEnd) {
    std::string text = PLAIN;
    // Index 5 is a hex digit position. std::string keeps all 36 characters after the NUL, so the
    // parser must treat it as a bad digit, not as the end of the text.
    text[5] = '\0';
    EXPECT_FALSE(Uuid::IsValid(text));
    EXPECT_THROW(Uuid{text}, InvalidParameterException);
}

TEST(UuidTest, OrderIsUnsignedByteWiseFirstByteFirst) {
    const Uuid nil;
    const Uuid low("7fffffff-ffff-ffff-ffff-ffffffffffff");
    const Uuid high("80000000-0000-0000-0000-000000000000");
    const Uuid last("ffffffff-ffff-ffff-ffff-fffffffffffe");
    const Uuid lastButOne("ffffffff-ffff-ffff-ffff-fffffffffffd");
    EXPECT_TRUE(nil < low);
    // 0x7f against 0x80 in the first byte shows that bytes compare unsigned; a signed char
    // comparison would put high before low.
    EXPECT_TRUE(low < high);
    EXPECT_FALSE(high < low);
    EXPECT_TRUE(lastButOne < last);
    EXPECT_FALSE(last < last);
    // The second half decides when the first halves are equal.
    EXPECT_TRUE(Uuid("00000000-0000-0000-7f00-000000000000") < Uuid("00000000-0000-0000-8000-000000000000"));

    // Inserted out of order, the set iterates in ascending operator< order, which must therefore
    // agree with the pairwise checks above.
    const std::set<Uuid> ordered = {last, high, nil, lastButOne, low};
    std::vector<Uuid> expected = {nil, low, high, lastButOne, last};
    EXPECT_EQ(std::vector<Uuid>(ordered.begin(), ordered.end()), expected);
}

TEST(UuidTest, EqualityIsByteWise) {
    // The same bytes reached through plain and urn text compare equal, so equality ignores the
    // spelling.
    EXPECT_EQ(Uuid(PLAIN), Uuid(std::string("urn:uuid:") + PLAIN));
    EXPECT_NE(Uuid(PLAIN), Uuid::NIL);
    EXPECT_FALSE(Uuid(PLAIN) != Uuid(PLAIN));
}

// Version 4 shows as character 14, the first digit of the third group. The variant shows as
// character 19, which must be 8, 9, a or b for the RFC 4122 variant. Each value is reparsed to
// confirm that ToString round-trips, and insert().second is false on a repeat within the 200
// draws.
TEST(UuidTest, GeneratedValuesAreVersion4VariantRfc4122AndDistinct) {
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 200; ++i) {
        const Uuid value = Uuid::Generate();
        const std::string text = value.ToString();
        ASSERT_EQ(text.size(), Uuid::STRING_SIZE);
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(Uuid(text), value);
        EXPECT_TRUE(seen.insert(value).second) << "repeated " << text;
    }
}

TEST(UuidTest, HashAgreesWithEquality) {
    std::hash<Uuid> hash;
    // Equal values from differently spelled texts must hash the same, as unordered containers
    // require.
    EXPECT_EQ(hash(Uuid(PLAIN)), hash(Uuid(std::string("URN:UUID:") + PLAIN)));
}

} // namespace
