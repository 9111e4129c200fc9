// The texts the store client puts on the wire, checked by a JSON reader we did not write.
#include "store/OrvaneStoreClientImpl.h"

#include "online/HttpClient.h"
#include "store/UdtException.h"

#include <boost/property_tree/json_parser.hpp>

#include <gtest/gtest.h>

#include <sstream>

using Orvane::LibLocker::IntegralJsonNumber;
using Orvane::LibLocker::IsRetryableFailure;
using Orvane::LibLocker::IsValidUploadId;
using Orvane::LibLocker::OrvaneStoreClient;
using Orvane::LibLocker::StoreReplyException;

namespace {

// read_json throws on malformed input, so text that isn't valid JSON fails the test.
boost::property_tree::ptree _Parse(const std::string& json)
{
    boost::property_tree::ptree tree;
    std::istringstream stream(json);
    boost::property_tree::read_json(stream, tree);
    return tree;
}

} // namespace

TEST(UploadWireFormatTest, UdtHeaderIsCompactJsonWithTheOffsetUnquoted)
{
    // A 24-character upload id and an offset of 1048576 must give this exact text: no spaces, the
    // offset unquoted, version 1.
    const std::string header =
        OrvaneStoreClient::Impl::_GetUdtHeader(std::string(24, 'a'), "c6035f97-b07d-4e1c-944d-603fc2ddc242", 1048576);
    EXPECT_EQ(header, "{\"uploadId\":\"aaaaaaaaaaaaaaaaaaaaaaaa\",\"assetId\":\"c6035f97-b07d-4e1c-944d-603fc2ddc242\","
                      "\"offset\":1048576,\"version\":1}");
    // 117 is the length of the text above; any added whitespace would change it.
    EXPECT_EQ(header.size(), 117u);
}

TEST(UploadWireFormatTest, IdentifiersInTheUdtHeaderAreEscaped)
{
    // A quote, a string shaped to inject an offset key, a newline and a control byte; each must
    // parse back unchanged with exactly four keys, so none of them left its string.
    for (const std::string& id : {std::string("a\"b"), std::string("x\\\",\"offset\":0,\"y\":\""),
                                  std::string("line\nbreak"), std::string("\x01")}) {
        const auto tree = _Parse(OrvaneStoreClient::Impl::_GetUdtHeader(id, id, 7));
        EXPECT_EQ(tree.get<std::string>("uploadId"), id);
        EXPECT_EQ(tree.get<std::string>("assetId"), id);
        // property_tree holds values as text, so the unquoted number reads back as "7".
        EXPECT_EQ(tree.get<std::string>("offset"), "7");
        EXPECT_EQ(tree.size(), 4u);
    }
}

TEST(UploadWireFormatTest, ContentDispositionNamesThePartTwice)
{
    // The same id fills both name and filename.
    EXPECT_EQ(OrvaneStoreClient::Impl::_GetContentDisposition("00000000-0000-0000-0000-000000000000"),
              "form-data; name=\"00000000-0000-0000-0000-000000000000\"; "
              "filename=\"00000000-0000-0000-0000-000000000000\"");
}

TEST(UploadWireFormatTest, UploadIdentifiersAreCheckedAndFailuresSortedForRetry)
{
    // 24 digits and 128 nines pass; empty, dot names, path and URL characters, percent escapes,
    // non-ASCII bytes and 129 characters fail.
    EXPECT_TRUE(IsValidUploadId("22e626481240455797784892"));
    EXPECT_TRUE(IsValidUploadId(std::string(128, '9')));
    for (const char* bad : {"", ".", "..", "a/b", "a?b", "a#b", "a%20", "\xc3\xa9"})
        EXPECT_FALSE(IsValidUploadId(bad)) << bad;
    EXPECT_FALSE(IsValidUploadId(std::string(129, '9')));

    // 503 and 429 are retried; 404 and 409 are not.
    EXPECT_TRUE(IsRetryableFailure(StoreReplyException(503, "")));
    EXPECT_TRUE(IsRetryableFailure(StoreReplyException(429, "")));
    EXPECT_FALSE(IsRetryableFailure(StoreReplyException(404, "")));
    EXPECT_FALSE(IsRetryableFailure(StoreReplyException(409, "")));
    // A reply that is not the store's own may pass, unless its status refuses.
    EXPECT_TRUE(IsRetryableFailure(StoreReplyException(200, "", true)));
    EXPECT_TRUE(IsRetryableFailure(StoreReplyException(502, "", true)));
    EXPECT_FALSE(IsRetryableFailure(StoreReplyException(404, "", true)));
    // Transport errors, UDT errors and a UDT refusal are retried; a local read failure and a
    // cancellation are not.
    EXPECT_TRUE(IsRetryableFailure(Orvane::LibLocker::HttpTransportException(7, "refused")));
    EXPECT_TRUE(IsRetryableFailure(UdtException(2001, "lost")));
    EXPECT_TRUE(IsRetryableFailure(Orvane::LibLocker::UdtRefusalException("Store busy")));
    EXPECT_FALSE(IsRetryableFailure(std::ios::failure("unreadable")));
    EXPECT_FALSE(IsRetryableFailure(std::runtime_error("Upload is cancelled")));
}

TEST(UploadWireFormatTest, NumbersOfTheStoreAreTakenInAnyJsonFormWithAWholeValue)
{
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    // Accepted forms reduce to one whole value, e.g. "104857600e-2" is 104857600 / 100 = 1048576,
    // and zero stays zero under any exponent. Rejected: fractions, nonzero negatives, anything
    // above UINT64_MAX (18446744073709551616 is one more), and text outside JSON's number grammar,
    // such as leading zeros, a plus sign, hex, spaces or NaN.
    const Case cases[] = {
        {"1048576", 1048576},
        {"1048576.0", 1048576},
        {"1048576.000", 1048576},
        {"1.048576e6", 1048576},
        {"1.048576E+6", 1048576},
        {"104857600e-2", 1048576},
        {"10485760000000e-7", 1048576},
        {"0", 0},
        {"0.0", 0},
        {"-0", 0},
        {"0e99999999999999999999", 0},
        {"18446744073709551615", UINT64_MAX},
        {"1.8446744073709551615e19", UINT64_MAX},
        // Fractions, negatives, too large, and what JSON does not call a number.
        {"1048576.5", std::nullopt},
        {"1e-1", std::nullopt},
        {"-1", std::nullopt},
        {"-1.0e3", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"1e20", std::nullopt},
        {"1e999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"01", std::nullopt},
        {"+1", std::nullopt},
        {"1.", std::nullopt},
        {".5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"0x10", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"NaN", std::nullopt},
        {"Infinity", std::nullopt},
        {"true", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IntegralJsonNumber(c.text), c.value) << c.text;
}
