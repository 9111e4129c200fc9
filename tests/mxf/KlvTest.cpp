/*
 * Exercises the KLV building blocks against hand-built byte strings: BER lengths, UTF-16BE
 * strings, UID, UL and UMID text, and the primer with its dynamic tags. It also covers the local
 * sets the primer lets LocalSet::Parse resolve, batches, and partition and random index packs.
 * Each test either encodes and compares exact bytes or parses and checks a round trip. Every
 * malformed input must throw MxfException rather than return a partial value.
 */
#include "Mxf/Klv.h"
#include "Mxf/LocalSet.h"
#include "Mxf/MxfException.h"
#include "Mxf/PartitionPack.h"

#include <gtest/gtest.h>

using namespace Orvane::Mxf;

namespace {

TEST(MxfKlv, BerLengthForms)
{
    struct Case {
        Bytes coded;
        std::uint64_t length;
        std::size_t used;
    };
    // Worked case: 0x83 says three length bytes follow, and 0x00 0x04 0x4c is 0x044c, which is
    // 1100, using 4 bytes in all; 0x88 takes eight length bytes for a value above 32 bits.
    for (const Case& c : {Case{{0x00}, 0, 1}, Case{{0x7f}, 127, 1}, Case{{0x81, 0xff}, 255, 2},
                          Case{{0x83, 0x00, 0x04, 0x4c}, 1100, 4},
                          Case{{0x88, 0x00, 0x00, 0x00, 0x01, 0x40, 0x00, 0x00, 0x03}, 0x140000003ULL, 9}}) {
        std::uint64_t length = 0;
        EXPECT_EQ(Ber::DecodeLength(c.coded.data(), c.coded.size(), length), c.used);
        EXPECT_EQ(length, c.length);
    }
    // Refused: no bytes at all, 0x80 with no length bytes, 0x89 asking for nine length bytes where
    // a 64-bit result holds only eight, and 0x84 with only two of its four bytes present.
    for (const Bytes& bad : {Bytes{}, Bytes{0x80}, Bytes{0x89, 0, 0, 0, 0, 0, 0, 0, 0, 1}, Bytes{0x84, 0x00, 0x01}}) {
        std::uint64_t length = 0;
        EXPECT_THROW(Ber::DecodeLength(bad.data(), bad.size(), length), MxfException);
    }
}

TEST(MxfKlv, BerLengthEncodingKeepsTheFourByteForm)
{
    struct Case {
        std::uint64_t length;
        std::size_t width;
        Bytes coded;
    };
    // Width 0 falls back to the four-byte form, just as width 4 does; 0x1000000 needs four value
    // bytes, so with width 0 the form grows to 0x84, and width 9 pads to eight value bytes.
    for (const Case& c : {Case{16, 4, {0x83, 0x00, 0x00, 0x10}}, Case{16, 0, {0x83, 0x00, 0x00, 0x10}},
                          Case{0x1000000, 0, {0x84, 0x01, 0x00, 0x00, 0x00}},
                          Case{5, 9, {0x88, 0, 0, 0, 0, 0, 0, 0, 5}}}) {
        Bytes out;
        Ber::AppendLength(out, c.length, c.width);
        EXPECT_EQ(out, c.coded) << c.length;
    }
    Bytes out;
    // An explicit width of 4 leaves three value bytes, too few for 0x1000000, so encoding throws
    // instead of truncating.
    EXPECT_THROW(Ber::AppendLength(out, 0x1000000, 4), MxfException);
}

TEST(MxfKlv, Utf16StringsRoundTrip)
{
    // Covers empty text, ASCII, two- and three-byte UTF-8 sequences, and a four-byte sequence that
    // needs a surrogate pair in UTF-16.
    for (const std::string& text : {std::string(""), std::string("OpenDCP"), std::string("Caf\xc3\xa9 \xe2\x82\xac"),
                                    std::string("\xf0\x9f\x8e\xac film")}) {
        Bytes coded = MxfString::ToUtf16Be(text);
        EXPECT_EQ(MxfString::FromUtf16Be(coded.data(), coded.size()), text);
    }
    // Decoding stops at the first zero code unit, so the C after it is dropped.
    const Bytes terminated{0x00, 'A', 0x00, 'B', 0x00, 0x00, 0x00, 'C'};
    EXPECT_EQ(MxfString::FromUtf16Be(terminated.data(), terminated.size()), "AB");
    // A high surrogate without its low half decodes to the UTF-8 bytes of the replacement
    // character, and the character after it survives.
    const Bytes loneSurrogate{0xd8, 0x00, 0x00, 'x'};
    EXPECT_EQ(MxfString::FromUtf16Be(loneSurrogate.data(), loneSurrogate.size()), "\xef\xbf\xbdx");
}

TEST(MxfKlv, UidAndUlText)
{
    // The urn:uuid: prefix and upper-case digits are accepted on input; ToString gives lower case
    // with hyphens.
    Uid uid = Uid::FromString("urn:uuid:9A7FBB03-4078-4944-90b1-0d8a21c9d793");
    EXPECT_EQ(uid.ToString(), "9a7fbb03-4078-4944-90b1-0d8a21c9d793");
    EXPECT_EQ(Uid::FromString("9a7fbb034078494490b10d8a21c9d793"), uid);
    for (const char* bad : {"", "9a7fbb03-4078-4944-90b1-0d8a21c9d79", "9a7fbb03-4078-4944-90b1-0d8a21c9d79g"})
        EXPECT_THROW(Uid::FromString(bad), MxfException) << bad;
    EXPECT_EQ(Ul::FromString(Uls::PREFACE.ToString()), Uls::PREFACE);
    // The UMID text ends in the 16 UID bytes, and MaterialNumber reads the same bytes back.
    EXPECT_EQ(Umid::FromMaterialNumber(uid).ToString(), "060a2b340101010501010f20130000009a7fbb034078494490b10d8a21c9d793");
    EXPECT_EQ(Umid::FromMaterialNumber(uid).MaterialNumber(), uid);
}

TEST(MxfKlv, PrimerAndLocalSets)
{
    Primer primer;
    primer.Add(0x3c0a, Ul::FromString("060e2b34010101010101150200000000"));
    // Dynamic tags count down from 0xffff; adding a UL that is already present returns its earlier
    // tag instead of taking a new one.
    std::uint16_t dynamic = primer.AddDynamic(Uls::PROP_CRYPTOGRAPHIC_KEY_ID);
    EXPECT_EQ(dynamic, 0xffff);
    EXPECT_EQ(primer.AddDynamic(Uls::PROP_CRYPTOGRAPHIC_KEY_ID), dynamic);
    EXPECT_EQ(primer.AddDynamic(Uls::PROP_CONTEXT_ID), 0xfffe);
    Bytes coded = primer.Encode();
    Primer parsed = Primer::Parse(coded.data(), coded.size());
    EXPECT_EQ(parsed.Entries(), primer.Entries());

    // The value is in local-set form: tag 0x3c0a with two-byte length 16 and the UID, then tag
    // 0xffff (which the primer maps to the key id property) with length 2 and two bytes.
    Bytes value{0x3c, 0x0a, 0x00, 0x10};
    Uid uid = Uid::Random();
    value.insert(value.end(), uid.bytes.begin(), uid.bytes.end());
    value.insert(value.end(), {0xff, 0xff, 0x00, 0x02, 0xab, 0xcd});
    LocalSet set = LocalSet::Parse(Uls::CRYPTOGRAPHIC_CONTEXT, value.data(), value.size(), parsed);
    EXPECT_EQ(set.InstanceUid(), uid);
    ASSERT_NE(set.Find(Uls::PROP_CRYPTOGRAPHIC_KEY_ID), nullptr);
    EXPECT_EQ(set.Find(Uls::PROP_CRYPTOGRAPHIC_KEY_ID)->value, (Bytes{0xab, 0xcd}));

    value.push_back(0x12);  // a dangling half item
    EXPECT_THROW(LocalSet::Parse(Uls::CRYPTOGRAPHIC_CONTEXT, value.data(), value.size(), parsed), MxfException);
    // Length 0x20 promises 32 bytes, but only one follows.
    Bytes overrun{0x3c, 0x0a, 0x00, 0x20, 0x01};
    EXPECT_THROW(LocalSet::Parse(Uls::PREFACE, overrun.data(), overrun.size(), parsed), MxfException);
}

// Batches: a count, an item size and the items. Some writers store an empty batch with an item size of 0.
TEST(MxfKlv, Batches)
{
    struct Case {
        const char* name;
        Bytes value;
        std::size_t items;  // ~0: refused
    };
    const std::size_t REFUSED = ~std::size_t(0);
    Bytes one{0, 0, 0, 1, 0, 0, 0, 16};
    one.resize(one.size() + 16, 0xab);
    // Zero counts with item size 16 or 0 are accepted. Item size 0 is refused as soon as an item
    // is counted or any byte follows it. Item size 12 is refused even when the batch is empty,
    // since UIDs and ULs are 16 bytes each.
    const Case cases[] = {
        {"empty, item size 16", {0, 0, 0, 0, 0, 0, 0, 16}, 0},
        {"empty, item size 0", {0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"one item", one, 1},
        {"empty, item size 0, bytes after it", {0, 0, 0, 0, 0, 0, 0, 0, 1}, REFUSED},
        {"two items announced, one there", {0, 0, 0, 2, 0, 0, 0, 16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, REFUSED},
        {"one item of size 0", {0, 0, 0, 1, 0, 0, 0, 0}, REFUSED},
        {"item size 12", {0, 0, 0, 0, 0, 0, 0, 12}, REFUSED},
        {"no item size", {0, 0, 0, 0}, REFUSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.items == REFUSED) {
            EXPECT_THROW(Batch::ReadUids(c.value.data(), c.value.size()), MxfException);
            EXPECT_THROW(Batch::ReadUls(c.value.data(), c.value.size()), MxfException);
        } else {
            EXPECT_EQ(Batch::ReadUids(c.value.data(), c.value.size()).size(), c.items);
            EXPECT_EQ(Batch::ReadUls(c.value.data(), c.value.size()).size(), c.items);
        }
    }
}

TEST(MxfKlv, PartitionPackRoundTrip)
{
    PartitionPack pack;
    pack.kind = PartitionKind::Body;
    pack.status = PartitionStatus::ClosedComplete;
    pack.thisPartition = 0x123456789ULL;
    pack.bodyOffset = 0x100000000ULL;
    pack.bodySid = 1;
    pack.operationalPattern = Uls::OP_ATOM_SMPTE;
    pack.essenceContainers = {Uls::GC_MULTIPLE_WRAPPINGS, Uls::JPEG2000_CONTAINER};
    Bytes value = pack.EncodeValue();
    // 88 bytes of fixed fields and batch header, plus 16 for each of the two essence container
    // ULs.
    EXPECT_EQ(value.size(), 88u + 32u);
    Ul key = pack.Key();
    EXPECT_TRUE(PartitionPack::IsPartitionKey(key));
    // Byte 13 of the key carries the partition kind; 0x03 here is the body kind set above.
    EXPECT_EQ(key.bytes[13], 0x03);
    PartitionPack parsed = PartitionPack::Parse(key, value.data(), value.size());
    EXPECT_EQ(parsed.thisPartition, pack.thisPartition);
    EXPECT_EQ(parsed.bodyOffset, pack.bodyOffset);
    EXPECT_EQ(parsed.essenceContainers, pack.essenceContainers);
    // 60 bytes is short of the fixed 88, so parsing throws.
    EXPECT_THROW(PartitionPack::Parse(key, value.data(), 60), MxfException);
    // A generic-stream partition (timed-text resources) is a partition too; other status bytes are not.
    key.bytes[14] = 0x11;
    EXPECT_TRUE(PartitionPack::IsPartitionKey(key));
    EXPECT_EQ(PartitionPack::Parse(key, value.data(), value.size()).bodySid, 1u);
    key.bytes[14] = 0x05;
    EXPECT_FALSE(PartitionPack::IsPartitionKey(key));

    RandomIndexPack rip;
    rip.entries = {{0, 0}, {1, 16384}, {0, 0x140000000ULL}};
    Bytes ripValue = rip.EncodeValue();
    // Each entry is a 4-byte body SID and an 8-byte offset, 12 bytes in all, and a 4-byte total
    // length follows the entries.
    EXPECT_EQ(ripValue.size(), 3 * 12 + 4u);
    // The total counts the 16-byte key, the 4-byte length and the 40-byte value, which makes 60
    // and fits in the last byte.
    EXPECT_EQ(ripValue.back(), 16 + 4 + 40);
    RandomIndexPack ripParsed = RandomIndexPack::Parse(ripValue.data(), ripValue.size());
    ASSERT_EQ(ripParsed.entries.size(), 3u);
    EXPECT_EQ(ripParsed.entries[2].offset, 0x140000000ULL);
}

} // namespace
