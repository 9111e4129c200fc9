/*
 * Exercises the in-memory KDM model without reading or writing any document. The boolean
 * constructor argument decides whether identifiers and the default device thumbprint are
 * generated. Keys are looked up and removed by id in list order. Forensic mark flags live as a set
 * of flag texts: GetForensicMarkFlags reads them into a struct, and SetForensicMarkFlags rewrites
 * them while leaving texts it does not own alone. The last test pins the operations that throw
 * NotImplementedException.
 */
#include "support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <CppUtils/OrvaneException.h>
#include <LibDcp/Kdm.h>

namespace {

using Orvane::CppUtils::NotFoundException;
using Orvane::CppUtils::NotImplementedException;
using Orvane::CppUtils::OrvaneException;
using Orvane::CppUtils::Uuid;
using Orvane::LibDcp::DcpStandard;
using Orvane::LibDcp::Kdm;
using Orvane::LibDcp::ValidationError;
using Orvane::Test::ExpectThrowWithMessage;
using KeyType = Kdm::Key::Type;

// These are flag texts as kept in forensicMarkFlags; ABOVE is only a prefix, completed by a
// channel number such as 08.
const std::string PICTURE = "http://www.smpte-ra.org/430-1/2006/KDM#mrkflg-picture-disable";
const std::string AUDIO = "http://www.smpte-ra.org/430-1/2006/KDM#mrkflg-audio-disable";
const std::string ABOVE = "http://www.dcimovies.com/430-1/2006/KDM#mrkflg-audio-disable-above-channel-";
const std::string OTHER = "urn:example:some-other-flag";

// Every byte of the key is set to fill, so keys built here differ in their bytes as well as in
// their id and type.
Kdm::Key MakeKey(const Uuid& id, KeyType type, std::uint8_t fill)
{
    Kdm::Key key;
    key.id = id;
    key.type = type;
    key.key.fill(fill);
    return key;
}

TEST(KdmModelTest, GeneratedMessageHasIdentifiersAndAssumeTrustDevice)
{
    // Kdm(true) generates a message id and a device list id, stores one thumbprint and no
    // description, and defaults to SMPTE; two generated messages get different ids.
    const Kdm generated(true);
    EXPECT_NE(Uuid(), generated.messageId);
    EXPECT_NE(Uuid(), generated.authorizedDeviceInfo.deviceListIdentifier);
    EXPECT_EQ(std::set<std::string>{"2jmj7l5rSw0yVb/vlWAYkK/YBwk="}, generated.authorizedDeviceInfo.certificateThumbprints);
    EXPECT_FALSE(generated.authorizedDeviceInfo.deviceListDescription);
    EXPECT_EQ(DcpStandard::Smpte, generated.standard);
    EXPECT_NE(generated.messageId, Kdm(true).messageId);

    // Kdm(false) leaves the ids as the empty Uuid and every list, optional and recipient field
    // empty, but still defaults to SMPTE.
    const Kdm empty(false);
    EXPECT_EQ(Uuid(), empty.messageId);
    EXPECT_EQ(Uuid(), empty.authorizedDeviceInfo.deviceListIdentifier);
    EXPECT_TRUE(empty.authorizedDeviceInfo.certificateThumbprints.empty());
    EXPECT_TRUE(empty.keys.empty() && empty.forensicMarkFlags.empty() && empty.signerCertificates.empty());
    EXPECT_FALSE(empty.annotationText || empty.contentAuthenticator);
    EXPECT_TRUE(empty.recipient.issuerName.empty() && empty.recipient.serialNumber.empty() &&
                empty.recipient.subjectName.empty());
    EXPECT_EQ(DcpStandard::Smpte, empty.standard);
}

TEST(KdmModelTest, KeyTypeLabels)
{
    const std::vector<std::string> labels = {"MDIK", "MDAK", "MDSK", "MDEK", "FMIK", "FMAK"};
    // The enum values 0 to 5 map in order to these labels.
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(labels[i], Kdm::GetKeyTypeLabel(static_cast<KeyType>(i)));
    }
    // Values outside that range, both above and below, throw OrvaneException.
    for (const int outside : {6, -1, 9}) {
        ExpectThrowWithMessage<OrvaneException>([&] { Kdm::GetKeyTypeLabel(static_cast<KeyType>(outside)); },
                                                "Unsupported key type");
    }
}

TEST(KdmModelTest, KeyLookupTakesFirstMatchAndRemoveKeepsOrder)
{
    Kdm kdm(false);
    const Uuid a = Uuid::Generate();
    const Uuid b = Uuid::Generate();
    const Uuid c = Uuid::Generate();
    // Id b appears twice, first as MDAK and then as MDSK, to show which duplicate each call picks.
    kdm.keys = {MakeKey(a, KeyType::MDIK, 1), MakeKey(b, KeyType::MDAK, 2), MakeKey(b, KeyType::MDSK, 3),
                MakeKey(c, KeyType::MDEK, 4)};

    EXPECT_EQ(KeyType::MDAK, kdm.GetKey(b).type);
    // GetKey returns a reference into keys, so filling it changes the stored fourth key.
    kdm.GetKey(c).key.fill(9);
    EXPECT_EQ(9, kdm.keys[3].key[0]);

    // Only the first key with id b is removed: the MDSK key with the same id stays, and the
    // remaining keys keep their order.
    kdm.RemoveKey(b);
    ASSERT_EQ(3u, kdm.keys.size());
    EXPECT_EQ(a, kdm.keys[0].id);
    EXPECT_EQ(KeyType::MDSK, kdm.keys[1].type);
    EXPECT_EQ(c, kdm.keys[2].id);

    const Uuid missing = Uuid::Generate();
    const char* const NOT_FOUND = "The given key id not found in the key list.";
    // A missing id throws the same NotFoundException from the mutable GetKey, the const GetKey and
    // RemoveKey, and the list is left as it was.
    ExpectThrowWithMessage<NotFoundException>([&] { kdm.GetKey(missing); }, NOT_FOUND);
    ExpectThrowWithMessage<NotFoundException>([&] { static_cast<const Kdm&>(kdm).GetKey(missing); }, NOT_FOUND);
    ExpectThrowWithMessage<NotFoundException>([&] { kdm.RemoveKey(missing); }, NOT_FOUND);
    EXPECT_EQ(3u, kdm.keys.size());
}

TEST(KdmModelTest, ForensicMarkFlagsAreReadFromTheFlagTexts)
{
    struct Case {
        std::set<std::string> flags;
        bool pictureDisable;
        int audioDisableAboveChannel;
    };
    // The value -1 means no audio flag and no channel, and the audio flag alone gives 0. An
    // above-channel flag gives its number, here even without the audio flag, and unknown texts are
    // ignored.
    const std::vector<Case> cases = {
        {{}, false, -1},
        {{PICTURE}, true, -1},
        {{AUDIO}, false, 0},
        {{AUDIO, ABOVE + "08"}, false, 8},
        {{PICTURE, ABOVE + "15", OTHER}, true, 15},
        {{OTHER}, false, -1},
    };
    for (const Case& c : cases) {
        Kdm kdm(false);
        kdm.forensicMarkFlags = c.flags;
        const Kdm::ForensicMarkFlags flags = kdm.GetForensicMarkFlags();
        EXPECT_EQ(c.pictureDisable, flags.pictureDisable) << c.flags.size();
        EXPECT_EQ(c.audioDisableAboveChannel, flags.audioDisableAboveChannel) << c.flags.size();
        // enhAudioDisable stays false in every case here, and reading leaves the stored set
        // unchanged.
        EXPECT_FALSE(flags.enhAudioDisable);
        EXPECT_EQ(c.flags, kdm.forensicMarkFlags);
    }

    Kdm kdm(false);
    // A channel suffix that is not a number makes reading throw.
    kdm.forensicMarkFlags = {ABOVE + "xx"};
    EXPECT_THROW(kdm.GetForensicMarkFlags(), Orvane::CppUtils::InvalidParameterException);
}

TEST(KdmModelTest, AnAboveChannelFlagMustEndInAChannelNumber)
{
    struct Case {
        const char* channel;
        int read;           // the channel read, when it is one
        const char* failure; // else the exception expected
    };
    // Only plain digits count, and leading zeros are allowed. Signs, spaces, trailing letters and
    // empty text are invalid, and 100 or more is out of range, so 99 is the largest channel read.
    const Case cases[] = {
        {"01", 1, nullptr},
        {"7", 7, nullptr},
        {"99", 99, nullptr},
        {"xx", 0, "InvalidParameter"},
        {"-1", 0, "InvalidParameter"},
        {"-05", 0, "InvalidParameter"},
        {"+3", 0, "InvalidParameter"},
        {" 3", 0, "InvalidParameter"},
        {"3a", 0, "InvalidParameter"},
        {"", 0, "InvalidParameter"},
        {"100", 0, "OutOfRange"},
        {"2147483648", 0, "OutOfRange"},
        {"99999999999999999999999", 0, "OutOfRange"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        Kdm kdm(false);
        kdm.forensicMarkFlags = {AUDIO, ABOVE + c.channel};
        try {
            EXPECT_EQ(c.read, kdm.GetForensicMarkFlags().audioDisableAboveChannel);
            EXPECT_EQ(c.failure, nullptr) << "accepted";
        } catch (const Orvane::CppUtils::InvalidParameterException& e) {
            EXPECT_STREQ(c.failure, "InvalidParameter") << e.what();
            // Either failure quotes the whole offending flag text in its message.
            EXPECT_NE(std::string(e.what()).find(ABOVE + c.channel), std::string::npos) << e.what();
        } catch (const Orvane::CppUtils::OutOfRangeException& e) {
            EXPECT_STREQ(c.failure, "OutOfRange") << e.what();
            EXPECT_NE(std::string(e.what()).find(ABOVE + c.channel), std::string::npos) << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not the library's exception: " << e.what();
        }
    }
}

TEST(KdmModelTest, SettingForensicMarkFlagsRewritesOnlyTheirOwnTexts)
{
    Kdm kdm(false);
    kdm.forensicMarkFlags = {PICTURE, ABOVE + "03", OTHER};
    // Setting picture and channel 5 replaces the old above-03 text with above-05 and keeps the
    // unknown flag; no audio flag is added here.
    kdm.SetForensicMarkFlags({true, 5, false});
    EXPECT_EQ((std::set<std::string>{PICTURE, ABOVE + "05", OTHER}), kdm.forensicMarkFlags);

    // Clearing everything removes the texts this class owns but not the unknown one.
    kdm.SetForensicMarkFlags({false, -1, false});
    EXPECT_EQ(std::set<std::string>{OTHER}, kdm.forensicMarkFlags);

    // Channel 0 with the enhanced flag adds two texts next to the unknown one, and reading them
    // back gives 0 and true.
    kdm.SetForensicMarkFlags({false, 0, true});
    const Kdm::ForensicMarkFlags flags = kdm.GetForensicMarkFlags();
    EXPECT_EQ(0, flags.audioDisableAboveChannel);
    EXPECT_TRUE(flags.enhAudioDisable);
    EXPECT_FALSE(flags.pictureDisable);
    EXPECT_EQ(3u, kdm.forensicMarkFlags.size());

    // Channels outside 1 to 15 add no above-channel flag.
    for (const int channel : {16, 99, -5}) {
        Kdm other(false);
        other.SetForensicMarkFlags({false, channel, false});
        EXPECT_TRUE(other.forensicMarkFlags.empty()) << channel;
    }
    Kdm one(false);
    // Channel 1 is written with two digits, as 01, and reads back as 1.
    one.SetForensicMarkFlags({false, 1, false});
    EXPECT_EQ(std::set<std::string>{ABOVE + "01"}, one.forensicMarkFlags);
    EXPECT_EQ(1, one.GetForensicMarkFlags().audioDisableAboveChannel);
}

TEST(KdmModelTest, UnprovidedOperationsFail)
{
    Kdm kdm(false);
    std::vector<ValidationError> errors;
    // Both calls throw NotImplementedException with their own fixed message.
    ExpectThrowWithMessage<NotImplementedException>([&] { kdm.UpdateTimeZone(60); }, "This api yet to be implemented.");
    ExpectThrowWithMessage<NotImplementedException>([&] { kdm.Validate(errors); }, "Validation yet to be implemented.");
}

} // namespace
