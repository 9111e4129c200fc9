/*
 * Tests Cpl::Save in both the SMPTE and the Interop form. RichCpl builds a model holding every
 * asset kind a form can take. Tests save it to a file or a string stream, validate the file with
 * CplSchemas, reload it through LoadFile, and require DescribeDifferences to be empty against an
 * expected copy adjusted to what the form can carry. Other tests search the written XML for
 * namespaces, element order and number formats. The rest check each refusal: the exception type,
 * the exact message, that nothing reached the stream, and that an existing target file is left
 * unchanged.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include <CppUtils/FileSystemUtils.h>
#include <CppUtils/OrvaneException.h>
#include <LibDcp/Cpl.h>

#include "CplTestSupport.h"
#include "CplXmlOracle.h"
#include "TestPaths.h"

namespace {

using Orvane::CppUtils::DateTime;
using Orvane::CppUtils::FileSystemUtils;
using Orvane::CppUtils::InvalidOperationException;
using Orvane::CppUtils::InvalidParameterException;
using Orvane::CppUtils::IoErrorException;
using Orvane::CppUtils::NotSupportedException;
using Orvane::CppUtils::Uuid;
using Orvane::CppUtils::Math::Rational;
using Orvane::LibDcp::Cpl;
using Orvane::LibDcp::DcpStandard;
using Orvane::LibDcp::Reel;
using Orvane::LibDcp::UriText;
using Orvane::LibDcp::UserText;
using Orvane::Test::CplSchemas;
using Orvane::Test::SharedPath;
using Orvane::Test::TempDir;
using Orvane::Test::CplSupport::DescribeDifferences;
namespace fs = std::filesystem;

// Serializes to a string so tests can search the XML text without touching the file system.
std::string SaveToText(const Cpl& cpl)
{
    std::ostringstream stream;
    cpl.Save(stream);
    return stream.str();
}

// Every reload in this file goes through here, so all of them use the same load options.
Cpl LoadFile(const std::string& path)
{
    Cpl cpl;
    cpl.Load(path, Cpl::LoadOptions(false));
    return cpl;
}

// Track fields shared by every asset the tests build. The 24000/1001 edit rate is what the SMPTE
// test later expects as "<EditRate>24000 1001</EditRate>".
Reel::TrackFileAsset Track(const std::string& id)
{
    Reel::TrackFileAsset asset;
    asset.id = Uuid(id);
    asset.editRate = Rational(24000, 1001);
    asset.intrinsicDuration = 1440;
    asset.entryPoint = 24;
    asset.duration = 1000;
    asset.hash = "vsVjRV9vhTBPUWfE/TT1o2vdQsI=";
    return asset;
}

// Assigns through a base-class reference, so only the TrackFileAsset part is copied in. The
// derived asset's own fields keep their defaults until the caller sets them.
template <typename Asset>
Asset TrackOf(const std::string& id)
{
    Asset asset;
    static_cast<Reel::TrackFileAsset&>(asset) = Track(id);
    return asset;
}

Reel::TimedTextTrackAsset TimedText(const std::string& id, bool isCaption, std::optional<std::string> language)
{
    auto asset = TrackOf<Reel::TimedTextTrackAsset>(id);
    asset.isCaption = isCaption;
    asset.language = language;
    return asset;
}

// A CPL using every asset kind the given form can hold.
Cpl RichCpl(DcpStandard standard)
{
    Cpl cpl;
    cpl.standard = standard;
    cpl.id = Uuid("1d2e3f40-0000-4000-8000-000000000001");
    cpl.annotationText = UserText{std::string("en"), "Annotation & <friends>"};
    cpl.iconId = Uuid("1d2e3f40-0000-4000-8000-000000000002");
    cpl.issueDate = DateTime("2024-02-29T23:59:59-05:30");
    cpl.issuer = UserText{std::nullopt, "Issuer"};
    cpl.creator = UserText{std::string("de"), "Schöpfer"};
    cpl.contentTitleText = UserText{std::nullopt, "Title"};
    cpl.contentKind = UriText{std::string(Cpl::CONTENT_KIND_SCOPE), "feature"};
    cpl.contentVersion = Cpl::ContentVersion{std::string("version-1"), UserText{std::nullopt, "Version 1"}};
    cpl.ratings.insert(Cpl::Rating{"http://www.mpaa.org/2003-ratings", "R"});
    cpl.ratings.insert(Cpl::Rating{"http://rcq.qc.ca/2003-ratings", "13+"});
    cpl.ratings.insert(Cpl::Rating{"http://www.mpaa.org/2003-ratings", "PG-13"});

    Reel reel;
    reel.id = Uuid("1d2e3f40-0000-4000-8000-000000000010");
    reel.annotationText = UserText{std::nullopt, "Reel one"};

    Reel::MarkerAsset markers;
    markers.id = Uuid("1d2e3f40-0000-4000-8000-000000000011");
    markers.editRate = Rational(24, 1);
    markers.intrinsicDuration = 1440;
    // The last marker set here is the one given a label scope and annotation below, so the reload
    // has to carry both optional marker parts.
    markers.SetMarker(Reel::MarkerAsset::MarkerLabel::FFOC, 1);
    markers.SetMarker(Reel::MarkerAsset::MarkerLabel::LFOC, 1439);
    // back() is the last element of the marker list after the two SetMarker calls.
    markers.markers->back().label.scope = Reel::MarkerAsset::MARKER_LABEL_SCOPE;
    markers.markers->back().annotationText = UserText{std::nullopt, "last frame"};
    reel.mainMarkers = markers;

    auto picture = TrackOf<Reel::PictureTrackAsset>("1d2e3f40-0000-4000-8000-000000000012");
    picture.keyId = Uuid("1d2e3f40-0000-4000-8000-000000000013");
    picture.frameRate = Rational(48, 1);
    picture.isStereoscopic = true;
    // SMPTE writes the rational, so the double is set to its exact quotient, which lets the 1e-9
    // reload comparison pass. Interop writes a decimal with a scope attribute instead.
    if (standard == DcpStandard::Smpte) {
        picture.screenAspectRatioRational = Rational(1998, 1080);
        picture.screenAspectRatio = 1998.0 / 1080.0;
    } else {
        picture.screenAspectRatio = 1.85;
        picture.screenAspectRatioScope = "http://www.digicine.com/PROTO-ASDCP-CPL-20040511#standard-aspectratio";
    }
    reel.mainPicture = picture;

    auto sound = TrackOf<Reel::SoundTrackAsset>("1d2e3f40-0000-4000-8000-000000000014");
    sound.language = "fr";
    reel.mainSound = sound;

    // The list is created empty before the branches, so both forms hold a present closedCaptions
    // list.
    reel.closedCaptions.emplace();
    // In the SMPTE form the main subtitle is a caption, and the closed captions mix captions, a
    // subtitle and one with no language. The aux data uses a typed asset, which only this form
    // accepts.
    if (standard == DcpStandard::Smpte) {
        reel.mainSubtitle = TimedText("1d2e3f40-0000-4000-8000-000000000015", true, "en");
        reel.closedCaptions->push_back(TimedText("1d2e3f40-0000-4000-8000-000000000016", true, "en"));
        reel.closedCaptions->push_back(TimedText("1d2e3f40-0000-4000-8000-000000000017", false, "de"));
        reel.closedCaptions->push_back(TimedText("1d2e3f40-0000-4000-8000-000000000018", true, std::nullopt));
        auto aux = TrackOf<Reel::AuxDataTrackAsset>("1d2e3f40-0000-4000-8000-000000000019");
        aux.SetType(Reel::AuxDataType::Atmos);
        reel.auxData.emplace(1, aux);
    } else {
        // In the Interop form the main subtitle stays a subtitle and both closed captions are
        // captions. These are the combinations AssetsAFormCannotHoldAreReported flips to provoke
        // refusals. ProjectorData appears only here.
        reel.mainSubtitle = TimedText("1d2e3f40-0000-4000-8000-000000000015", false, "en");
        reel.closedCaptions->push_back(TimedText("1d2e3f40-0000-4000-8000-000000000016", true, "en"));
        reel.closedCaptions->push_back(TimedText("1d2e3f40-0000-4000-8000-000000000017", true, std::nullopt));
        Reel::ProjectorData projector;
        projector.id = Uuid("1d2e3f40-0000-4000-8000-00000000001a");
        projector.intrinsicDuration = 10;
        projector.dataInfo = "lamp";
        reel.projectorData.emplace(1, projector);
    }
    cpl.reels.push_back(reel);

    Reel second;
    second.id = Uuid("1d2e3f40-0000-4000-8000-000000000020");
    auto flat = TrackOf<Reel::PictureTrackAsset>("1d2e3f40-0000-4000-8000-000000000021");
    // In Interop, 1.77 is the number written. In SMPTE it is replaced by the exact quotient of
    // 1920/1080, which is about 1.7778.
    flat.screenAspectRatio = 1.77;
    if (standard == DcpStandard::Smpte) {
        flat.screenAspectRatioRational = Rational(1920, 1080);
        flat.screenAspectRatio = 1920.0 / 1080.0;
    }
    second.mainPicture = flat;
    cpl.reels.push_back(second);
    return cpl;
}

TEST(CplWriterTest, RichCplValidatesAndReloadsEqualInBothForms)
{
    const CplSchemas schemas;
    // SCOPED_TRACE labels each failure with the standard's integer value, since both forms run in
    // one test.
    for (const DcpStandard standard : {DcpStandard::Smpte, DcpStandard::Interop}) {
        SCOPED_TRACE(static_cast<int>(standard));
        TempDir folder;
        const std::string path = folder / "cpl.xml";
        const Cpl original = RichCpl(standard);
        original.Save(path);

        // Validate returns an empty string on success. Its flag picks the SMPTE schemas when true.
        EXPECT_EQ("", schemas.Validate(path, standard == DcpStandard::Smpte));
        const Cpl reloaded = LoadFile(path);
        Cpl expected = original;
        if (standard == DcpStandard::Interop) {
            // The Interop form carries the ratio as a number only.
            expected.reels[1].mainPicture->screenAspectRatio = 1.77;
        }
        EXPECT_EQ("", DescribeDifferences(expected, reloaded));
        // Exactly one directory entry must remain, so Save leaves nothing beside the target.
        EXPECT_EQ(1u, std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()));
    }
}

TEST(CplWriterTest, SmpteExtensionsCarryTheirOwnNamespaces)
{
    const std::string text = SaveToText(RichCpl(DcpStandard::Smpte));
    EXPECT_NE(std::string::npos, text.find("xmlns=\"http://www.smpte-ra.org/schemas/429-7/2006/CPL\""));
    EXPECT_NE(std::string::npos,
              text.find("<msp-cpl:MainStereoscopicPicture "
                        "xmlns:msp-cpl=\"http://www.smpte-ra.org/schemas/429-10/2008/Main-Stereo-Picture-CPL\">"));
    EXPECT_NE(std::string::npos, text.find("<tt:MainCaption xmlns:tt=\"http://www.smpte-ra.org/schemas/429-12/2008/TT\">"));
    EXPECT_NE(std::string::npos, text.find("<tt:Language>en</tt:Language>"));
    EXPECT_NE(std::string::npos, text.find("<tt:ClosedSubtitle xmlns:tt=\"http://www.smpte-ra.org/schemas/429-12/2008/TT\">"));
    EXPECT_NE(std::string::npos, text.find("<Language>de</Language>"));
    EXPECT_NE(std::string::npos, text.find("<axd:AuxData xmlns:axd=\"http://www.dolby.com/schemas/2012/AD\">"));
    EXPECT_NE(std::string::npos, text.find("<axd:DataType>urn:smpte:ul:060E2B34.04010105.0E090604.00000000</axd:DataType>"));
    EXPECT_NE(std::string::npos, text.find("<ScreenAspectRatio>1998 1080</ScreenAspectRatio>"));
    EXPECT_NE(std::string::npos, text.find("<EditRate>24000 1001</EditRate>"));
    EXPECT_NE(std::string::npos, text.find("<IssueDate>2024-02-29T23:59:59-05:30</IssueDate>"));
    // ProjectorData is dropped silently here rather than refused, because SMPTE RichCpl never sets
    // it.
    EXPECT_EQ(std::string::npos, text.find("ProjectorData"));
    // Stereoscopic picture after the plain subtitles, before the timed-text extensions.
    EXPECT_LT(text.find("MainStereoscopicPicture"), text.find("tt:MainCaption"));
}

TEST(CplWriterTest, InteropFormUsesInteropNamespaces)
{
    const std::string text = SaveToText(RichCpl(DcpStandard::Interop));
    EXPECT_NE(std::string::npos, text.find("xmlns=\"http://www.digicine.com/PROTO-ASDCP-CPL-20040511#\""));
    EXPECT_NE(std::string::npos,
              text.find("xmlns:msp-cpl=\"http://www.digicine.com/schemas/437-Y/2007/Main-Stereo-Picture-CPL\""));
    EXPECT_NE(std::string::npos,
              text.find("<tt:MainClosedCaption xmlns:tt=\"http://www.digicine.com/PROTO-ASDCP-CC-CPL-20070926#\">"));
    EXPECT_NE(std::string::npos, text.find("<ProjectorData>"));
    EXPECT_NE(std::string::npos, text.find("<ScreenAspectRatio scope=\"http://www.digicine.com/PROTO-ASDCP-CPL-"
                                           "20040511#standard-aspectratio\">1.85</ScreenAspectRatio>"));
    EXPECT_EQ(std::string::npos, text.find("AuxData"));
}

// Round-trips real fixture CPLs through both forms. A fixture whose source form differs from the
// target form checks conversion.
TEST(CplWriterTest, FixturesSaveInBothFormsAndReload)
{
    const CplSchemas schemas;
    const char* fixtures[] = {
        "fixtures/dcp/smpte-plain/cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml",
        "fixtures/dcp/smpte-encrypted/cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml",
        "fixtures/dcp/interop-signed/cpl_cbfd2bc0-21cf-4a8f-95d8-9cddcbe51296.xml",
    };
    for (const char* fixture : fixtures) {
        for (const DcpStandard standard : {DcpStandard::Smpte, DcpStandard::Interop}) {
            SCOPED_TRACE(std::string(fixture) + " as " + std::to_string(static_cast<int>(standard)));
            Cpl cpl = LoadFile(SharedPath(fixture));
            const bool hadSignature = !cpl.signerCertificates.empty();
            cpl.standard = standard;
            auto& picture = *cpl.reels.at(0).mainPicture;
            // Saving as SMPTE requires a rational ratio; CallerErrorsAreReported shows the
            // refusal. A fixture without one gets 185/100 first.
            if (standard == DcpStandard::Smpte && !picture.screenAspectRatioRational) {
                picture.screenAspectRatioRational = Rational(185, 100);
            }
            // What the chosen form can carry of the picture's ratio.
            Cpl expected = cpl;
            auto& expectedPicture = *expected.reels.at(0).mainPicture;
            // An Interop reload has no rational and reads back the written decimal. The SMPTE form
            // reloads the double as the rational's quotient.
            if (standard == DcpStandard::Interop) {
                expectedPicture.screenAspectRatio = 1.85;
                expectedPicture.screenAspectRatioRational.reset();
            } else {
                expectedPicture.screenAspectRatio = expectedPicture.screenAspectRatioRational->Quotient();
            }

            TempDir folder;
            const std::string path = folder / "cpl.xml";
            cpl.Save(path);
            EXPECT_EQ("", schemas.Validate(path, standard == DcpStandard::Smpte));
            const std::string text = FileSystemUtils::ReadAllText(path);
            // A signed fixture must come out unsigned: neither the signature nor signer elements
            // are written.
            EXPECT_EQ(std::string::npos, text.find("Signature"));
            EXPECT_EQ(std::string::npos, text.find("Signer"));

            const Cpl reloaded = LoadFile(path);
            EXPECT_EQ("", DescribeDifferences(expected, reloaded));
            EXPECT_TRUE(reloaded.signerCertificates.empty());
            (void)hadSignature;
        }
    }
}

TEST(CplWriterTest, AssetsAFormCannotHoldAreReported)
{
    struct Case {
        DcpStandard standard;
        std::function<void(Reel&)> change;
        std::string message;
    };
    const std::string reel = "urn:uuid:1d2e3f40-0000-4000-8000-000000000010";
    // Each change makes reel 0 hold an asset the form cannot write. The expected message names the
    // asset kind, the reel id and the form.
    const Case cases[] = {
        {DcpStandard::Interop, [](Reel& r) { r.mainSubtitle->isCaption = true; },
         "MainCaption of reel " + reel + " cannot be written in an Interop CPL"},
        {DcpStandard::Interop, [](Reel& r) { r.closedCaptions->back().isCaption = false; },
         "ClosedSubtitle of reel " + reel + " cannot be written in an Interop CPL"},
        {DcpStandard::Interop,
         [](Reel& r) {
             // A one-element aux list with a type set, so the refusal comes from the form and not
             // from a missing type.
             r.auxData.emplace(1);
             r.auxData->front().SetType(Reel::AuxDataType::Atmos);
         },
         "AuxData of reel " + reel + " cannot be written in an Interop CPL"},
        {DcpStandard::Smpte, [](Reel& r) { r.projectorData.emplace(1); },
         "ProjectorData of reel " + reel + " cannot be written in an SMPTE CPL"},
    };
    for (const auto& c : cases) {
        Cpl cpl = RichCpl(c.standard);
        c.change(cpl.reels.at(0));
        std::ostringstream stream;
        try {
            cpl.Save(stream);
            ADD_FAILURE() << "no exception for: " << c.message;
        } catch (const NotSupportedException& e) {
            EXPECT_EQ(c.message, e.what());
        }
        // The stream stays empty, so the check happens before any XML is written.
        EXPECT_EQ("", stream.str());
    }
}

// Interop writes the ratio as one of a fixed set of texts and maps a nearby value onto it. From
// the table, 1.84 to 1.86 give "1.85", 1.7777 gives "1.77" and 2.40 gives "2.39". Values outside
// every window, such as 1.87, 2.38 and 0.5, are refused.
TEST(CplWriterTest, InteropAspectRatioWindows)
{
    struct Case {
        double ratio;
        const char* text; // null: refused
    };
    const Case cases[] = {
        {1.85, "1.85"}, {1.8549, "1.85"}, {1.86, "1.85"}, {1.84, "1.85"}, {1.7777, "1.77"}, {1.33, "1.33"},
        {1.9, "1.90"},  {2.40, "2.39"},   {2.39, "2.39"}, {1.87, nullptr}, {2.38, nullptr}, {0.5, nullptr},
    };
    for (const auto& c : cases) {
        Cpl cpl;
        cpl.standard = DcpStandard::Interop;
        Reel reel;
        reel.mainPicture.emplace();
        reel.mainPicture->screenAspectRatio = c.ratio;
        cpl.reels.push_back(reel);
        std::ostringstream stream;
        if (c.text != nullptr) {
            cpl.Save(stream);
            EXPECT_NE(std::string::npos,
                      stream.str().find(std::string("<ScreenAspectRatio>") + c.text + "</ScreenAspectRatio>"))
                << c.ratio;
        } else {
            try {
                cpl.Save(stream);
                ADD_FAILURE() << "no exception for " << c.ratio;
            } catch (const NotSupportedException& e) {
                char expected[64];
                // The refusal message uses two decimals, e.g. 0.5 gives "Screen aspect ratio 0.50
                // not supported".
                std::snprintf(expected, sizeof(expected), "Screen aspect ratio %2.2f not supported", c.ratio);
                EXPECT_STREQ(expected, e.what());
            }
            EXPECT_EQ("", stream.str());
        }
    }
}

TEST(CplWriterTest, CallerErrorsAreReported)
{
    // A picture holding only a decimal ratio is refused with InvalidParameterException, because no
    // rational is set.
    Cpl smpte;
    smpte.reels.emplace_back();
    smpte.reels[0].mainPicture.emplace();
    smpte.reels[0].mainPicture->screenAspectRatio = 1.85;
    std::ostringstream stream;
    // Catching inside EXPECT_THROW checks the message and then rethrows, so the exception type is
    // still asserted.
    EXPECT_THROW(
        {
            try {
                smpte.Save(stream);
            } catch (const InvalidParameterException& e) {
                EXPECT_STREQ("Screen aspect ratio rational value not set", e.what());
                throw;
            }
        },
        InvalidParameterException);

    Cpl zero = RichCpl(DcpStandard::Smpte);
    // A zero denominator is refused, and the message prints the raw pair as "24 0".
    zero.reels[1].mainPicture->frameRate = Rational(24, 0);
    EXPECT_THROW(
        {
            try {
                zero.Save(stream);
            } catch (const InvalidParameterException& e) {
                EXPECT_STREQ("Invalid rational number value 24 0 in Cpl", e.what());
                throw;
            }
        },
        InvalidParameterException);

    Cpl aux;
    aux.reels.emplace_back();
    // An aux data entry with no type set raises InvalidOperationException rather than a form
    // refusal.
    aux.reels[0].auxData.emplace(1);
    EXPECT_THROW(
        {
            try {
                aux.Save(stream);
            } catch (const InvalidOperationException& e) {
                EXPECT_STREQ("Data type information not available", e.what());
                throw;
            }
        },
        InvalidOperationException);
    // One stream is shared by all three failing saves, and it ends empty, so none of them wrote
    // partial output.
    EXPECT_EQ("", stream.str());
}

TEST(CplWriterTest, EmptyCplHasEmptyLists)
{
    Cpl cpl;
    // A content version without an id writes only its LabelText, with two-space indentation per
    // level.
    cpl.contentVersion = Cpl::ContentVersion{std::nullopt, UserText{std::nullopt, "label"}};
    const std::string text = SaveToText(cpl);
    // Empty ratings and reels still appear, as self-closing elements.
    EXPECT_NE(std::string::npos, text.find("<RatingList/>"));
    EXPECT_NE(std::string::npos, text.find("<ReelList/>"));
    EXPECT_NE(std::string::npos, text.find("<ContentVersion>\n    <LabelText>label</LabelText>\n  </ContentVersion>"));
    EXPECT_NE(std::string::npos, text.find("<Id>urn:uuid:00000000-0000-0000-0000-000000000000</Id>"));
}

TEST(CplWriterTest, FailedSaveLeavesTheTargetAlone)
{
    TempDir folder;
    const std::string path = folder / "cpl.xml";
    // Pre-existing content that a failed save must not replace.
    std::ofstream(path) << "previous";
    Cpl cpl = RichCpl(DcpStandard::Interop);
    cpl.reels[0].mainSubtitle->isCaption = true;
    EXPECT_THROW(cpl.Save(path), NotSupportedException);
    EXPECT_EQ("previous", FileSystemUtils::ReadAllText(path));
    // The failed save leaves no extra file in the folder either.
    EXPECT_EQ(1u, std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()));

    try {
        RichCpl(DcpStandard::Smpte).Save(folder / "missing/cpl.xml");
        ADD_FAILURE() << "no exception";
    } catch (const IoErrorException& e) {
        // rfind with position 0 returns 0 only when the message starts with the prefix. The text
        // after the prefix can vary.
        EXPECT_EQ(0u, std::string(e.what()).rfind("Failed to save CPL XML : ", 0)) << e.what();
    }
}

} // namespace
