/*
 * Tests the in-memory Cpl model without reading or writing files. It covers the defaults of a new
 * Cpl, content kind labels, the ratings container and its ordering, reel lookup and removal by id,
 * markers on a marker asset, and recognition of auxiliary data types. Each failure is checked by
 * exception type and exact message through ExpectThrowWithMessage.
 */
#include "support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <CppUtils/OrvaneException.h>
#include <LibDcp/Cpl.h>

namespace {

using Orvane::CppUtils::InvalidOperationException;
using Orvane::CppUtils::NotFoundException;
using Orvane::CppUtils::NotImplementedException;
using Orvane::CppUtils::NotSupportedException;
using Orvane::CppUtils::OutOfRangeException;
using Orvane::CppUtils::Uuid;
using Orvane::LibDcp::Cpl;
using Orvane::LibDcp::DcpStandard;
using Orvane::LibDcp::Reel;
using Orvane::LibDcp::ValidationError;
using Orvane::Test::ExpectThrowWithMessage;
using MarkerLabel = Reel::MarkerAsset::MarkerLabel;

// Builds a rating from agency and label only, leaving any other members at their defaults.
Cpl::Rating MakeRating(const std::string& agency, const std::string& label)
{
    Cpl::Rating rating;
    rating.agency = agency;
    rating.label = label;
    return rating;
}

TEST(CplModelTest, NewCplIsEmptySmpte)
{
    const Cpl cpl;
    EXPECT_EQ(DcpStandard::Smpte, cpl.standard);
    EXPECT_EQ(Uuid(), cpl.id);
    EXPECT_FALSE(cpl.annotationText || cpl.iconId || cpl.issuer || cpl.creator || cpl.contentVersion);
    EXPECT_TRUE(cpl.ratings.empty());
    EXPECT_TRUE(cpl.reels.empty());
    // With no content kind text set, GetContentKind throws rather than returning a default label.
    ExpectThrowWithMessage<NotFoundException>([&] { cpl.GetContentKind(); }, "No content kind label found");
    std::vector<ValidationError> errors;
    ExpectThrowWithMessage<NotImplementedException>([&] { cpl.Validate(errors); }, "Validation yet to be implemented");
}

TEST(CplModelTest, ContentKindKeepsScopeAndMatchesExactly)
{
    Cpl cpl;
    cpl.contentKind.scope = "my-scope";
    // SetContentKind writes the label as lower-case text and leaves the scope alone.
    cpl.SetContentKind(Cpl::ContentKindLabel::Rating);
    EXPECT_EQ("rating", cpl.contentKind.text);
    EXPECT_EQ("my-scope", cpl.contentKind.scope);
    EXPECT_EQ(Cpl::ContentKindLabel::Rating, cpl.GetContentKind());

    cpl.SetContentKind(Cpl::ContentKindLabel::Other);
    EXPECT_EQ(Cpl::ContentKindLabel::Other, cpl.GetContentKind());

    // A value outside the labels throws OutOfRangeException and leaves the previous text, other,
    // in place.
    ExpectThrowWithMessage<OutOfRangeException>(
        [&] { cpl.SetContentKind(static_cast<Cpl::ContentKindLabel>(11)); },
        "ContentKindLabel input is out of bounded for the defined content kind labels");
    EXPECT_EQ("other", cpl.contentKind.text);

    // The lookup matches text exactly, so a capitalised text matches no label.
    cpl.contentKind.text = "Feature";
    ExpectThrowWithMessage<NotFoundException>([&] { cpl.GetContentKind(); },
                                              "No content kind label matched for the existing content kind");
}

// ratings keeps entries ordered by agency and allows repeats, placing a later entry with the same
// agency after the earlier one. BBFC sorts before MPAA, so the order is BBFC, then R, then PG-13.
TEST(CplModelTest, SecondRatingOfAnAgencyIsKeptInInsertionOrder)
{
    Cpl cpl;
    cpl.ratings.insert(MakeRating("MPAA", "R"));
    cpl.ratings.insert(MakeRating("BBFC", "15"));
    cpl.ratings.insert(MakeRating("MPAA", "PG-13"));

    ASSERT_EQ(3u, cpl.ratings.size());
    auto it = cpl.ratings.begin();
    EXPECT_EQ("BBFC", it->agency);
    ++it;
    EXPECT_EQ("R", it->label);
    ++it;
    EXPECT_EQ("PG-13", it->label);
    // GetRating returns the first entry of the agency and matches the agency case-sensitively.
    EXPECT_EQ("R", cpl.GetRating("MPAA").label);
    ExpectThrowWithMessage<NotFoundException>([&] { cpl.GetRating("mpaa"); }, "The given agency is not found");

    // RemoveRating drops every entry of the agency: three entries become one.
    cpl.RemoveRating("MPAA");
    ASSERT_EQ(1u, cpl.ratings.size());
    EXPECT_EQ("BBFC", cpl.ratings.begin()->agency);
    ExpectThrowWithMessage<NotFoundException>([&] { cpl.RemoveRating("MPAA"); }, "The given agency is not found");
}

TEST(CplModelTest, RatingsOrderByAgencyBytes)
{
    // Agencies compare as bytes. A prefix sorts first, and upper-case B (0x42) sorts before
    // lower-case a (0x61). Labels take no part, so equal agencies are not less.
    EXPECT_TRUE(MakeRating("AB", "z") < MakeRating("ABC", "a"));
    EXPECT_TRUE(MakeRating("B", "a") < MakeRating("a", "a"));
    EXPECT_FALSE(MakeRating("A", "a") < MakeRating("A", "b"));
}

TEST(CplModelTest, ReelsAreFoundAndRemovedById)
{
    Cpl cpl;
    for (int i = 0; i < 3; ++i) {
        cpl.reels.emplace_back();
        cpl.reels.back().id = Uuid::Generate();
    }
    const Uuid first = cpl.reels[0].id;
    const Uuid second = cpl.reels[1].id;
    const Uuid third = cpl.reels[2].id;

    // GetReel returns a reference, so the change shows in the stored reel.
    cpl.GetReel(third).annotationText = Orvane::LibDcp::UserText{std::nullopt, "last"};
    EXPECT_EQ("last", cpl.reels[2].annotationText->text);

    // Removing the middle reel keeps the others in their order.
    cpl.RemoveReel(second);
    ASSERT_EQ(2u, cpl.reels.size());
    EXPECT_EQ(first, cpl.reels[0].id);
    EXPECT_EQ(third, cpl.reels[1].id);
    ExpectThrowWithMessage<NotFoundException>([&] { cpl.GetReel(second); }, "The given reel id is not found");
    ExpectThrowWithMessage<NotFoundException>([&] { cpl.RemoveReel(second); }, "The given reel id is not found");
}

TEST(CplModelTest, MarkersAreSetFoundAndBounded)
{
    Reel::MarkerAsset asset;
    EXPECT_FALSE(asset.HasMarker(MarkerLabel::FFOC));
    // The first SetMarker creates the marker list; the label text is the enumerator name and no
    // scope is set.
    asset.SetMarker(MarkerLabel::FFOC, 24);
    ASSERT_TRUE(asset.markers);
    ASSERT_EQ(1u, asset.markers->size());
    EXPECT_EQ("FFOC", asset.markers->front().label.text);
    EXPECT_FALSE(asset.markers->front().label.scope);

    asset.markers->front().label.scope = "kept";
    // Setting a label that is present updates its offset in place, adding no second entry and
    // keeping its scope.
    asset.SetMarker(MarkerLabel::FFOC, 48);
    ASSERT_EQ(1u, asset.markers->size());
    EXPECT_EQ(48u, asset.GetMarker(MarkerLabel::FFOC));
    EXPECT_EQ("kept", asset.markers->front().label.scope);
    EXPECT_TRUE(asset.HasMarker(MarkerLabel::FFOC));

    // A new label is appended at the end of the list.
    asset.SetMarker(MarkerLabel::LFMC, 7);
    EXPECT_EQ("LFMC", asset.markers->back().label.text);

    ExpectThrowWithMessage<NotFoundException>([&] { asset.GetMarker(MarkerLabel::LFOC); },
                                              "The given MarkerLabel is not found");
    const std::string outOfRange = "MarkerLabel input is out of bounded for the defined marker labels";
    // A label outside the enumeration throws OutOfRangeException from Get, Has and Set alike, and
    // Set adds nothing.
    const auto bad = static_cast<MarkerLabel>(12);
    ExpectThrowWithMessage<OutOfRangeException>([&] { asset.GetMarker(bad); }, outOfRange);
    ExpectThrowWithMessage<OutOfRangeException>([&] { asset.HasMarker(bad); }, outOfRange);
    ExpectThrowWithMessage<OutOfRangeException>([&] { asset.SetMarker(bad, 1); }, outOfRange);
    EXPECT_EQ(2u, asset.markers->size());
}

TEST(CplModelTest, AuxDataTypeIsRecognisedWithoutRegardToCase)
{
    struct Case {
        const char* dataType;
        Reel::AuxDataType expected;
    };
    // The Atmos type is matched regardless of letter case; a differing last character or a
    // character fewer gives Other.
    const Case cases[] = {
        {"urn:smpte:ul:060E2B34.04010105.0E090604.00000000", Reel::AuxDataType::Atmos},
        {"urn:smpte:ul:060e2b34.04010105.0e090604.00000000", Reel::AuxDataType::Atmos},
        {"URN:SMPTE:UL:060E2B34.04010105.0E090604.00000000", Reel::AuxDataType::Atmos},
        {"urn:smpte:ul:060E2B34.04010105.0E090604.00000001", Reel::AuxDataType::Other},
        {"urn:smpte:ul:060E2B34.04010105.0E090604.0000000", Reel::AuxDataType::Other},
    };
    for (const auto& c : cases) {
        Reel::AuxDataTrackAsset asset;
        asset.dataType = c.dataType;
        EXPECT_EQ(c.expected, asset.GetType()) << c.dataType;
    }

    Reel::AuxDataTrackAsset asset;
    // With no dataType, GetType throws InvalidOperationException.
    ExpectThrowWithMessage<InvalidOperationException>([&] { asset.GetType(); }, "Data type information not available");
    // Only Atmos can be set. Setting Other throws and leaves dataType empty, while Atmos writes
    // the upper-case form.
    ExpectThrowWithMessage<NotSupportedException>([&] { asset.SetType(Reel::AuxDataType::Other); },
                                                  "The given AuxDataType is not supported");
    EXPECT_FALSE(asset.dataType);
    asset.SetType(Reel::AuxDataType::Atmos);
    EXPECT_EQ("urn:smpte:ul:060E2B34.04010105.0E090604.00000000", *asset.dataType);
}

TEST(CplModelTest, AuxDataLookupStopsAtAnEntryWithoutType)
{
    Reel reel;
    EXPECT_FALSE(reel.HasAuxDataTrackAsset(Reel::AuxDataType::Atmos));
    ExpectThrowWithMessage<NotFoundException>([&] { reel.GetAuxDataTrackAsset(Reel::AuxDataType::Atmos); },
                                              "The given AuxDataType is not found");

    // emplace(2) makes two default assets, the first of which has no data type.
    reel.auxData.emplace(2);
    (*reel.auxData)[1].SetType(Reel::AuxDataType::Atmos);
    // The search throws on reaching the untyped first entry, before it sees the Atmos entry behind
    // it.
    ExpectThrowWithMessage<InvalidOperationException>([&] { reel.HasAuxDataTrackAsset(Reel::AuxDataType::Atmos); },
                                                      "Data type information not available");

    (*reel.auxData)[0].dataType = "urn:smpte:ul:00000000.00000000.00000000.00000000";
    // Once the first entry has a type, the lookup finds Atmos at the second entry and Other at the
    // first, and the address checks show that references into the list are returned.
    EXPECT_TRUE(reel.HasAuxDataTrackAsset(Reel::AuxDataType::Atmos));
    EXPECT_EQ(&(*reel.auxData)[1], &reel.GetAuxDataTrackAsset(Reel::AuxDataType::Atmos));
    EXPECT_EQ(&(*reel.auxData)[0], &reel.GetAuxDataTrackAsset(Reel::AuxDataType::Other));
}

} // namespace
