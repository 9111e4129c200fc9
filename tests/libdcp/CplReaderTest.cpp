/*
 * Loads real and hand-built CPL documents through Cpl::Load and checks the model it fills: header
 * fields, reels and their assets, extension elements, records of replaced, carried and unread
 * elements, and the exact exceptions and exception info raised for bad input. Small helpers build
 * a minimal SMPTE or Interop CPL around an AssetList string, so each test writes only the assets
 * it needs. LoadText reads such text from a stream and skips signature checking by default, while
 * the fixture tests load files with verification on. Further tests cover independence from the
 * process locale, refusal of document type declarations, and loads on several threads at once.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include <CppUtils/FileSystemUtils.h>
#include <CppUtils/OrvaneException.h>
#include <LibDcp/Cpl.h>
#include <LibDcp/Exceptions.h>

#include "TestPaths.h"

namespace {

using Orvane::CppUtils::DateTime;
using Orvane::CppUtils::FileSystemUtils;
using Orvane::CppUtils::InvalidOperationException;
using Orvane::CppUtils::IoErrorException;
using Orvane::CppUtils::NotFoundException;
using Orvane::CppUtils::NotSupportedException;
using Orvane::CppUtils::OrvaneException;
using Orvane::CppUtils::Uuid;
using Orvane::LibDcp::Cpl;
using Orvane::LibDcp::DcpStandard;
using Orvane::LibDcp::Reel;
using Orvane::LibDcp::SchemaValidationFailureException;
using Orvane::LibDcp::SignatureFailureException;
using Orvane::LibDcp::UserText;
using Orvane::Test::SharedPath;
using Orvane::Test::TempDir;
namespace ExceptionInfoKey = Orvane::LibDcp::ExceptionInfoKey;

// These are relative paths under the shared test folder, resolved through SharedPath. Each file
// name carries the CPL id that the fixture tests expect to read back.
const std::string SMPTE_PLAIN = "fixtures/dcp/smpte-plain/cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml";
const std::string SMPTE_ENCRYPTED = "fixtures/dcp/smpte-encrypted/cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml";
const std::string INTEROP_SIGNED = "fixtures/dcp/interop-signed/cpl_cbfd2bc0-21cf-4a8f-95d8-9cddcbe51296.xml";

// Reads the whole fixture as text so that a test can edit it with Replaced before loading.
std::string ReadFixture(const std::string& relative)
{
    return FileSystemUtils::ReadAllText(SharedPath(relative));
}

// Replaces only the first occurrence and throws if the text is absent. A changed fixture then
// fails the test loudly, instead of leaving the edit unapplied while the test checks the unchanged
// document.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const auto position = text.find(from);
    if (position == std::string::npos) {
        throw std::runtime_error("fixture text not found: " + from);
    }
    return text.replace(position, from.size(), to);
}

// The flag goes straight to LoadOptions, where true skips signature verification. Later tests show
// true loading a changed signed file and false rejecting it.
Cpl LoadText(const std::string& text, bool skipSignatureVerification = true)
{
    std::istringstream stream(text);
    Cpl cpl;
    cpl.Load(stream, Cpl::LoadOptions(skipSignatureVerification));
    return cpl;
}

// A minimal SMPTE CPL around one AssetList.
std::string SmpteCplWithAssets(const std::string& assets)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<CompositionPlaylist xmlns=\"http://www.smpte-ra.org/schemas/429-7/2006/CPL\">"
           "<Id>urn:uuid:0b3c1e4f-0000-4000-8000-000000000001</Id>"
           "<IssueDate>2020-01-01T00:00:00+00:00</IssueDate>"
           "<ContentTitleText>t</ContentTitleText><ContentKind>feature</ContentKind>"
           "<ContentVersion><Id>v1</Id><LabelText>v1</LabelText></ContentVersion><RatingList/>"
           "<ReelList><Reel><Id>urn:uuid:0b3c1e4f-0000-4000-8000-000000000002</Id><AssetList>" +
           assets + "</AssetList></Reel></ReelList></CompositionPlaylist>\n";
}

// Unlike the SMPTE form, this one carries Issuer and Creator and has no ContentVersion. Both forms
// wrap the assets in a single reel with fixed ids.
std::string InteropCplWithAssets(const std::string& assets)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<CompositionPlaylist xmlns=\"http://www.digicine.com/PROTO-ASDCP-CPL-20040511#\">"
           "<Id>urn:uuid:0b3c1e4f-0000-4000-8000-000000000001</Id>"
           "<IssueDate>2020-01-01T00:00:00+00:00</IssueDate><Issuer>i</Issuer><Creator>c</Creator>"
           "<ContentTitleText>t</ContentTitleText><ContentKind>feature</ContentKind><RatingList/>"
           "<ReelList><Reel><Id>urn:uuid:0b3c1e4f-0000-4000-8000-000000000002</Id><AssetList>" +
           assets + "</AssetList></Reel></ReelList></CompositionPlaylist>\n";
}

// Writes the children every track needs: an edit rate of 24/1 and 24 frames. The extra text is
// appended after them, for a KeyId or an AnnotationText.
std::string TrackBody(const std::string& id, const std::string& extra = "")
{
    return "<Id>urn:uuid:" + id + "</Id><EditRate>24 1</EditRate><IntrinsicDuration>24</IntrinsicDuration>" + extra;
}

// element may carry a prefix. ns is raw attribute text, including its leading space, placed in the
// start tag to declare that prefix. ratio is written as given, so both Interop decimals and SMPTE
// pairs pass through.
std::string Picture(const std::string& element, const std::string& id, const std::string& ratio,
                    const std::string& ns = "")
{
    return "<" + element + ns + ">" + TrackBody(id) + "<FrameRate>24 1</FrameRate><ScreenAspectRatio>" + ratio +
           "</ScreenAspectRatio></" + element + ">";
}

// Returns a copy of the caught exception so callers can check what() and GetInfo. An exception of
// any other type passes through and fails the test.
template <typename Exception, typename Call>
Exception ExpectThrow(Call call)
{
    try {
        call();
    } catch (const Exception& e) {
        return e;
    }
    // When nothing is thrown, the failure is recorded and an exception built from an empty message
    // is returned, so the caller's checks still run.
    ADD_FAILURE() << "expected exception not thrown";
    return Exception("");
}

TEST(CplReaderTest, SmptePlainFixtureFields)
{
    Cpl cpl;
    // Verification is requested although the fixture has no signer certificates, so an unsigned
    // document loads with checking on.
    cpl.Load(SharedPath(SMPTE_PLAIN), Cpl::LoadOptions(false));

    EXPECT_EQ(DcpStandard::Smpte, cpl.standard);
    EXPECT_EQ(Uuid("6affb8ee-0020-4dff-a53c-17652f6358ab"), cpl.id);
    EXPECT_EQ("A Test DCP", cpl.annotationText->text);
    EXPECT_FALSE(cpl.annotationText->language);
    EXPECT_EQ(DateTime("2012-07-17T04:45:18+00:00"), cpl.issueDate);
    EXPECT_EQ("OpenDCP 0.0.25", cpl.issuer->text);
    EXPECT_EQ("OpenDCP 0.0.25", cpl.creator->text);
    EXPECT_EQ("A Test DCP", cpl.contentTitleText.text);
    EXPECT_EQ(Cpl::ContentKindLabel::Trailer, cpl.GetContentKind());
    EXPECT_FALSE(cpl.contentKind.scope);
    ASSERT_TRUE(cpl.contentVersion);
    EXPECT_EQ("urn:uuid:75ac29aa-42ac-1234-ecae-49251abefd11", cpl.contentVersion->id);
    EXPECT_EQ("content-version-label-text", cpl.contentVersion->labelText.text);
    EXPECT_TRUE(cpl.ratings.empty());
    EXPECT_TRUE(cpl.signerCertificates.empty());
    EXPECT_FALSE(cpl.iconId);

    ASSERT_EQ(1u, cpl.reels.size());
    const Reel& reel = cpl.reels[0];
    EXPECT_EQ(Uuid("d1102bfd-65c2-465c-ab33-200ace46fcf5"), reel.id);
    EXPECT_FALSE(reel.closedCaptions);
    EXPECT_FALSE(reel.auxData);
    EXPECT_FALSE(reel.projectorData);
    EXPECT_FALSE(reel.mainSubtitle);

    ASSERT_TRUE(reel.mainMarkers);
    EXPECT_EQ(Uuid("3b198cbc-c1d2-4410-805c-397b6fea0297"), reel.mainMarkers->id);
    EXPECT_EQ(24u, reel.mainMarkers->intrinsicDuration);
    EXPECT_FALSE(reel.mainMarkers->entryPoint);
    // Marker offsets are frame numbers within the 24-frame asset: FFOC at 1 and LFOC at 23, the
    // last frame.
    EXPECT_EQ(1u, reel.mainMarkers->GetMarker(Reel::MarkerAsset::MarkerLabel::FFOC));
    EXPECT_EQ(23u, reel.mainMarkers->GetMarker(Reel::MarkerAsset::MarkerLabel::LFOC));

    ASSERT_TRUE(reel.mainPicture);
    const auto& picture = *reel.mainPicture;
    EXPECT_EQ(Uuid("5407b210-4441-4e97-8b16-8bdc7c12da54"), picture.id);
    EXPECT_EQ(24, picture.editRate.numerator);
    EXPECT_EQ(1, picture.editRate.denominator);
    EXPECT_EQ(24u, picture.intrinsicDuration);
    EXPECT_EQ(0u, picture.entryPoint.value());
    EXPECT_EQ(24u, picture.duration.value());
    // The hash is kept as the base64 text written in the document.
    EXPECT_EQ("vsVjRV9vhTBPUWfE/TT1o2vdQsI=", picture.hash.value());
    EXPECT_FALSE(picture.keyId);
    EXPECT_FALSE(picture.isStereoscopic);
    EXPECT_EQ(24, picture.frameRate.numerator);
    // SMPTE writes the aspect ratio as an integer pair, so both the pair and its quotient as a
    // double are filled.
    ASSERT_TRUE(picture.screenAspectRatioRational);
    EXPECT_EQ(1998, picture.screenAspectRatioRational->numerator);
    EXPECT_EQ(1080, picture.screenAspectRatioRational->denominator);
    EXPECT_DOUBLE_EQ(1998.0 / 1080.0, picture.screenAspectRatio);

    ASSERT_TRUE(reel.mainSound);
    EXPECT_EQ(Uuid("97f0f352-5b77-48ee-a558-9df37717f4fa"), reel.mainSound->id);
    EXPECT_EQ("3M7YTgvFKXXMEGLkIbV4miC90FE=", reel.mainSound->hash.value());
    EXPECT_FALSE(reel.mainSound->keyId);
    EXPECT_FALSE(reel.mainSound->language);
}

TEST(CplReaderTest, SmpteEncryptedFixtureVerifiesAndCarriesKeyIds)
{
    Cpl cpl;
    // The encrypted fixture is signed, and the load with verification on must succeed.
    cpl.Load(SharedPath(SMPTE_ENCRYPTED), Cpl::LoadOptions(false));

    EXPECT_EQ(DcpStandard::Smpte, cpl.standard);
    EXPECT_EQ(Cpl::ContentKindLabel::Feature, cpl.GetContentKind());
    // Not an identifier: kept as written.
    EXPECT_EQ("urn:uri:81fb54df-e1bf-4647-8788-ea7ba154375b_2012-07-17T04:45:18+00:00", cpl.contentVersion->id);
    // The signature carries three certificates, and all of them are kept in the model.
    EXPECT_EQ(3u, cpl.signerCertificates.size());
    ASSERT_EQ(1u, cpl.reels.size());
    const Reel& reel = cpl.reels[0];
    EXPECT_EQ(Uuid("09af6f47-8aab-4de5-950c-14e590320120"), reel.id);
    EXPECT_EQ(Uuid("9a7fbb03-4078-4944-90b1-0d8a21c9d793"), reel.mainPicture->id);
    EXPECT_EQ(Uuid("ac8d301c-e5d9-4343-b6f3-ba2668adbe56"), reel.mainPicture->keyId.value());
    EXPECT_EQ("Q0GMntXvEqVQsiv+YkfhMrXdw0w=", reel.mainPicture->hash.value());
    EXPECT_EQ(Uuid("ce300880-a425-40a6-adac-eb1e3f5643fc"), reel.mainSound->id);
    EXPECT_EQ(Uuid("7ab6c77b-6648-44b9-8549-a5290ada6238"), reel.mainSound->keyId.value());
    EXPECT_EQ("v0SCdh2xnKNzGC7Sk5pS2q5Q/wQ=", reel.mainSound->hash.value());
    EXPECT_FALSE(reel.mainMarkers);
}

TEST(CplReaderTest, InteropSignedFixtureFields)
{
    Cpl cpl;
    cpl.Load(SharedPath(INTEROP_SIGNED), Cpl::LoadOptions(false));

    EXPECT_EQ(DcpStandard::Interop, cpl.standard);
    EXPECT_EQ(Uuid("cbfd2bc0-21cf-4a8f-95d8-9cddcbe51296"), cpl.id);
    EXPECT_EQ(DateTime("2016-05-24T10:56:58+01:00"), cpl.issueDate);
    // The offset is counted in minutes, so +01:00 gives 60.
    EXPECT_EQ(60, cpl.issueDate.GetTimeZoneOffset());
    EXPECT_EQ("DCP-o-matic 2.8.4devel 4ba821a8b0", cpl.issuer->text);
    EXPECT_EQ(Cpl::ContentKindLabel::Feature, cpl.GetContentKind());
    EXPECT_EQ("urn:uuid:dc199ce3-c0ab-4e4c-84fa-7f2e5b34a4af", cpl.contentVersion->id);
    EXPECT_EQ(3u, cpl.signerCertificates.size());

    ASSERT_EQ(1u, cpl.reels.size());
    const Reel& reel = cpl.reels[0];
    EXPECT_EQ(Uuid("439ff814-0e1b-44ab-9165-2b265b355f20"), reel.id);
    ASSERT_TRUE(reel.mainPicture);
    EXPECT_EQ(Uuid("c6035f97-b07d-4e1c-944d-603fc2ddc242"), reel.mainPicture->id);
    EXPECT_EQ("j2c_c6035f97-b07d-4e1c-944d-603fc2ddc242.mxf", reel.mainPicture->annotationText->text);
    EXPECT_EQ("42m6Sxyk+CT/aq0dEnjGXX//AjA=", reel.mainPicture->hash.value());
    // An Interop decimal fills only the double; the rational and the scope stay empty.
    EXPECT_DOUBLE_EQ(1.85, reel.mainPicture->screenAspectRatio);
    EXPECT_FALSE(reel.mainPicture->screenAspectRatioRational);
    EXPECT_FALSE(reel.mainPicture->screenAspectRatioScope);
    EXPECT_EQ(Uuid("69cf9eaf-9a99-4776-b022-6902208626c3"), reel.mainSound->id);
    EXPECT_EQ("a+7/nC9SIvCIziRyH9BXOr4r0fk=", reel.mainSound->hash.value());
}

// Builds a German locale (decimal comma) in a private folder, since the machine may not have one installed.
class GermanLocale {
public:
    // localedef writes the compiled locale into the temporary folder, and LOCPATH points the C
    // library at it. On any failure the constructor returns with _active false, and the test's
    // ASSERT reports it. The current C locale name is copied into a string at once, because the
    // pointer that setlocale returns may not survive a later setlocale call.
    GermanLocale()
    {
        const std::string command = "localedef -i de_DE -f UTF-8 " + Orvane::Test::ShellQuote(_folder / "de_DE.UTF-8");
        std::string output;
        if (Orvane::Test::RunCommand(command, &output) != 0) {
            return;
        }
        const char* old = std::getenv("LOCPATH");
        _oldLocPath = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        setenv("LOCPATH", _folder.Path().c_str(), 1);
        _oldLocale = std::setlocale(LC_ALL, nullptr);
        _active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        if (_active) {
            // Setting the C++ global locale as well makes both streams and C functions use the
            // decimal comma. The previous global locale is kept for the destructor.
            _oldGlobal = std::locale::global(std::locale("de_DE.UTF-8"));
        }
    }
    // Restores in reverse order: first the C++ global locale, then the C locale by its saved name,
    // because installing a named global locale also changes the C locale. LOCPATH is then put back
    // or removed. _folder is declared first, so it is destroyed last, once nothing points into it
    // any more.
    ~GermanLocale()
    {
        if (_active) {
            std::locale::global(_oldGlobal);
        }
        std::setlocale(LC_ALL, _oldLocale.c_str());
        if (_oldLocPath) {
            setenv("LOCPATH", _oldLocPath->c_str(), 1);
        } else {
            unsetenv("LOCPATH");
        }
    }
    bool Active() const { return _active; }

private:
    TempDir _folder;
    bool _active = false;
    // The destructor uses this value if the constructor returned before querying the current
    // locale.
    std::string _oldLocale = "C";
    // Empty when LOCPATH was not set, which tells the destructor to unset it.
    std::optional<std::string> _oldLocPath;
    std::locale _oldGlobal;
};

TEST(CplReaderTest, InteropAspectRatioIgnoresTheProcessLocale)
{
    GermanLocale german;
    ASSERT_TRUE(german.Active()) << "could not build or select de_DE.UTF-8";
    // Proves that the C library now formats with a comma. A reader using locale-aware conversion
    // would then read the fixture's 1.85 as 1, and the checks below would fail.
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%.2f", 1.5);
    ASSERT_STREQ("1,50", buffer) << "locale has no decimal comma";

    Cpl cpl;
    cpl.Load(SharedPath(INTEROP_SIGNED), Cpl::LoadOptions(false));
    EXPECT_DOUBLE_EQ(1.85, cpl.reels.at(0).mainPicture->screenAspectRatio);

    // A scope attribute on the decimal form is read into its own field, apart from the value.
    const Cpl scoped = LoadText(InteropCplWithAssets(
        "<MainPicture>" + TrackBody("0b3c1e4f-0000-4000-8000-000000000003") +
        "<FrameRate>24 1</FrameRate><ScreenAspectRatio scope=\"urn:x\">2.39</ScreenAspectRatio></MainPicture>"));
    EXPECT_DOUBLE_EQ(2.39, scoped.reels.at(0).mainPicture->screenAspectRatio);
    EXPECT_EQ("urn:x", scoped.reels.at(0).mainPicture->screenAspectRatioScope.value());
}

TEST(CplReaderTest, InteropZeroAspectRatioIsRefused)
{
    // A zero ratio reaches the full document load with the number reader's message unchanged.
    const auto e = ExpectThrow<OrvaneException>(
        [] { LoadText(InteropCplWithAssets(Picture("MainPicture", "0b3c1e4f-0000-4000-8000-000000000003", "0"))); });
    EXPECT_STREQ("Incorrect ScreenAspectRatio found", e.what());
}

TEST(CplReaderTest, RationalsAreReadStrictly)
{
    struct Case {
        const char* editRate;
        const char* error; // null: reads as 24/1
    };
    // A zero denominator keeps the number reader's own message. An out-of-range value is instead
    // rewritten into the document error that names EditRate; OutOfRangeException is what lets the
    // reader tell the two apart.
    const Case cases[] = {
        {"24 1", nullptr},
        {"24  1", nullptr},
        {"24 0", "Invalid rational number value 24 0 in Cpl"},
        // Beyond their 32-bit fields: the CPL's document error, naming the element.
        {"3000000000 1", "Parsing CPL failed. Errors: EditRate 3000000000 1 is out of range"},
        {"24 -3000000000", "Parsing CPL failed. Errors: EditRate 24 -3000000000 is out of range"},
    };
    for (const auto& c : cases) {
        const std::string text = SmpteCplWithAssets(
            "<MainSound><Id>urn:uuid:0b3c1e4f-0000-4000-8000-000000000003</Id><EditRate>" + std::string(c.editRate) +
            "</EditRate><IntrinsicDuration>24</IntrinsicDuration></MainSound>");
        if (c.error == nullptr) {
            const Cpl cpl = LoadText(text);
            EXPECT_EQ(24, cpl.reels.at(0).mainSound->editRate.numerator) << c.editRate;
            EXPECT_EQ(1, cpl.reels.at(0).mainSound->editRate.denominator) << c.editRate;
        } else {
            const auto e = ExpectThrow<OrvaneException>([&] { LoadText(text); });
            EXPECT_STREQ(c.error, e.what()) << c.editRate;
        }
    }

    // On a SMPTE picture, ScreenAspectRatio goes through the same rational reader and fails the
    // same way on a zero denominator.
    const auto e = ExpectThrow<OrvaneException>(
        [] { LoadText(SmpteCplWithAssets(Picture("MainPicture", "0b3c1e4f-0000-4000-8000-000000000003", "1998 0"))); });
    EXPECT_STREQ("Invalid rational number value 1998 0 in Cpl", e.what());
}

TEST(CplReaderTest, NegativeDurationsAreRefused)
{
    const std::string text = SmpteCplWithAssets("<MainSound><Id>urn:uuid:0b3c1e4f-0000-4000-8000-000000000003</Id>"
                                                "<EditRate>24 1</EditRate><IntrinsicDuration>-1</IntrinsicDuration>"
                                                "</MainSound>");
    const auto e = ExpectThrow<OrvaneException>([&] { LoadText(text); });
    // The element name is placed in front of ParseUnsigned's own message.
    EXPECT_STREQ("Incorrect IntrinsicDuration found: Incorrect integer value found: negative value", e.what());
}

TEST(CplReaderTest, SecondRatingOfAnAgencyIsKept)
{
    // The first and third ratings share an agency, and both must survive.
    const std::string text = Replaced(ReadFixture(SMPTE_PLAIN), "<RatingList/>",
                                      "<RatingList><Rating><Agency>http://www.mpaa.org/2003-ratings</Agency><Label>R</Label>"
                                      "</Rating><Rating><Agency>http://rcq.qc.ca/2003-ratings</Agency><Label>13+</Label>"
                                      "</Rating><Rating><Agency>http://www.mpaa.org/2003-ratings</Agency><Label>PG-13"
                                      "</Label></Rating></RatingList>");
    const Cpl cpl = LoadText(text);
    ASSERT_EQ(3u, cpl.ratings.size());
    // Iteration follows agency order, with equal agencies kept in document order. The second
    // agency's text sorts before the first's, so 13+ comes first, then R and PG-13.
    auto it = cpl.ratings.begin();
    EXPECT_EQ("13+", it->label);
    EXPECT_EQ("R", (++it)->label);
    EXPECT_EQ("PG-13", (++it)->label);
    // GetRating returns the first rating of an agency in document order, which is R.
    EXPECT_EQ("R", cpl.GetRating("http://www.mpaa.org/2003-ratings").label);
}

TEST(CplReaderTest, ExtensionAssetsAreReadInDocumentOrder)
{
    const std::string tt = " xmlns:tt=\"http://www.smpte-ra.org/schemas/429-12/2008/TT\"";
    // The stereoscopic picture follows MainPicture and takes its place. Captions and subtitles
    // from the timed-text namespace go into one list in document order. The AuxData track gets its
    // KeyId through the extra text of TrackBody.
    const std::string text = SmpteCplWithAssets(
        Picture("MainPicture", "0b3c1e4f-0000-4000-8000-000000000003", "1998 1080") +
        "<MainSubtitle>" + TrackBody("0b3c1e4f-0000-4000-8000-000000000004") + "<Language>de</Language></MainSubtitle>" +
        Picture("msp:MainStereoscopicPicture", "0b3c1e4f-0000-4000-8000-000000000005", "2048 858",
                " xmlns:msp=\"http://www.smpte-ra.org/schemas/429-10/2008/Main-Stereo-Picture-CPL\"") +
        "<tt:ClosedCaption" + tt + ">" + TrackBody("0b3c1e4f-0000-4000-8000-000000000006") +
        "<tt:Language>en</tt:Language></tt:ClosedCaption>" + "<tt:ClosedCaption" + tt + ">" +
        TrackBody("0b3c1e4f-0000-4000-8000-000000000007") + "</tt:ClosedCaption>" + "<tt:ClosedSubtitle" + tt + ">" +
        TrackBody("0b3c1e4f-0000-4000-8000-000000000008") + "</tt:ClosedSubtitle>" + "<tt:MainClosedCaption" + tt + ">" +
        TrackBody("0b3c1e4f-0000-4000-8000-00000000000b") + "<tt:Language>fr</tt:Language></tt:MainClosedCaption>" +
        "<axd:AuxData xmlns:axd=\"http://www.dolby.com/schemas/2012/AD\">" +
        TrackBody("0b3c1e4f-0000-4000-8000-000000000009",
                  "<KeyId>urn:uuid:0b3c1e4f-0000-4000-8000-00000000000a</KeyId>") +
        "<axd:DataType>urn:smpte:ul:060e2b34.04010105.0e090604.00000000</axd:DataType></axd:AuxData>");

    const Cpl cpl = LoadText(text);
    const Reel& reel = cpl.reels.at(0);
    ASSERT_TRUE(reel.mainPicture);
    EXPECT_TRUE(reel.mainPicture->isStereoscopic);
    EXPECT_EQ(Uuid("0b3c1e4f-0000-4000-8000-000000000005"), reel.mainPicture->id);
    EXPECT_EQ(2048, reel.mainPicture->screenAspectRatioRational->numerator);
    // The displaced MainPicture is recorded by its name as written, its id, and the name of the
    // element that replaced it.
    ASSERT_EQ(1u, reel.replacedAssets.size());
    EXPECT_EQ("MainPicture", reel.replacedAssets[0].elementName);
    EXPECT_EQ(Uuid("0b3c1e4f-0000-4000-8000-000000000003"), reel.replacedAssets[0].id);
    EXPECT_EQ("msp:MainStereoscopicPicture", reel.replacedAssets[0].replacedBy);
    EXPECT_EQ("de", reel.mainSubtitle->language.value());
    // A plain MainSubtitle counts as a subtitle, not a caption.
    EXPECT_FALSE(reel.mainSubtitle->isCaption);

    ASSERT_TRUE(reel.closedCaptions);
    ASSERT_EQ(4u, reel.closedCaptions->size());
    EXPECT_TRUE((*reel.closedCaptions)[0].isCaption);
    EXPECT_EQ("en", (*reel.closedCaptions)[0].language.value());
    EXPECT_TRUE((*reel.closedCaptions)[1].isCaption);
    // ClosedSubtitle joins the caption list but is marked as a subtitle.
    EXPECT_FALSE((*reel.closedCaptions)[2].isCaption);
    EXPECT_FALSE((*reel.closedCaptions)[2].language);
    EXPECT_EQ(Uuid("0b3c1e4f-0000-4000-8000-000000000008"), (*reel.closedCaptions)[2].id);
    // SMPTE ST 429-12 names the closed caption MainClosedCaption as the Interop extension does.
    EXPECT_TRUE((*reel.closedCaptions)[3].isCaption);
    EXPECT_EQ(Uuid("0b3c1e4f-0000-4000-8000-00000000000b"), (*reel.closedCaptions)[3].id);
    EXPECT_EQ("fr", (*reel.closedCaptions)[3].language.value());

    ASSERT_TRUE(reel.auxData);
    ASSERT_EQ(1u, reel.auxData->size());
    // The data type is stored with its hex letters in upper case, although the document wrote them
    // in lower case.
    EXPECT_EQ("urn:smpte:ul:060E2B34.04010105.0E090604.00000000", reel.auxData->front().dataType.value());
    EXPECT_EQ(Uuid("0b3c1e4f-0000-4000-8000-00000000000a"), reel.auxData->front().keyId.value());
    EXPECT_FALSE(reel.projectorData);
}

// A reel has one main picture, sound, subtitle and marker list: of several elements for one, the model keeps the
// last and records each one it put out, as the source writes it; so too an element of a list whose track a
// later one names again.
TEST(CplReaderTest, ElementsThatLaterOnesReplaceAreRecorded)
{
    const std::string tt = " xmlns:tt=\"http://www.smpte-ra.org/schemas/429-12/2008/TT\"";
    const std::string msp = " xmlns:msp=\"http://www.smpte-ra.org/schemas/429-10/2008/Main-Stereo-Picture-CPL\"";
    // Builds ids that differ only in the last hex digit, so last must be a hex digit character.
    const auto id = [](char last) { return std::string("0b3c1e4f-0000-4000-8000-00000000000") + last; };
    const auto timedText = [&](const std::string& element, const std::string& ns, char last) {
        return "<" + element + ns + ">" + TrackBody(id(last)) + "</" + element + ">";
    };
    struct Row {
        const char* name;
        std::string assets;
        std::vector<Reel::ReplacedAsset> replaced;
        bool picture;     // the member is the picture, else the subtitle
        std::string kept; // its id
    };
    // Each row gives the assets, the expected replacement records in order, and which single
    // member must hold the surviving id. A MainSubtitle and a caption fill the same member. Names
    // are compared as written, so two prefixes bound to one namespace still produce a record.
    const std::vector<Row> rows = {
        {"a subtitle, then a caption",
         timedText("MainSubtitle", "", '4') + timedText("tt:MainCaption", tt, '5'),
         {{"MainSubtitle", Uuid(id('4')), "tt:MainCaption"}},
         false,
         id('5')},
        {"two captions under prefixes of their own",
         timedText("tt:MainCaption", tt, '4') +
             timedText("c:MainCaption", " xmlns:c=\"http://www.smpte-ra.org/schemas/429-12/2008/TT\"", '5'),
         {{"tt:MainCaption", Uuid(id('4')), "c:MainCaption"}},
         false,
         id('5')},
        {"a picture, then two stereoscopic pictures",
         Picture("MainPicture", id('3'), "1998 1080") + Picture("msp:MainStereoscopicPicture", id('4'), "1998 1080", msp) +
             Picture("msp:MainStereoscopicPicture", id('5'), "1998 1080", msp),
         {{"MainPicture", Uuid(id('3')), "msp:MainStereoscopicPicture"},
          {"msp:MainStereoscopicPicture", Uuid(id('4')), "msp:MainStereoscopicPicture"}},
         true,
         id('5')},
        {"one of each", Picture("MainPicture", id('3'), "1998 1080") + timedText("MainSubtitle", "", '4'), {}, true, id('3')},
        // A list keeps both, but the CPL written would hold one closed caption twice.
        {"one track under a closed caption and a main closed caption",
         Picture("MainPicture", id('3'), "1998 1080") + timedText("tt:ClosedCaption", tt, '6') +
             timedText("tt:MainClosedCaption", tt, '6') + timedText("tt:ClosedSubtitle", tt, '7'),
         {{"tt:ClosedCaption", Uuid(id('6')), "tt:MainClosedCaption"}},
         true,
         id('3')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Cpl cpl = LoadText(SmpteCplWithAssets(row.assets));
        const Reel& reel = cpl.reels.at(0);
        ASSERT_EQ(row.replaced.size(), reel.replacedAssets.size());
        for (std::size_t i = 0; i < row.replaced.size(); ++i) {
            EXPECT_EQ(row.replaced[i].elementName, reel.replacedAssets[i].elementName);
            EXPECT_EQ(row.replaced[i].id, reel.replacedAssets[i].id);
            EXPECT_EQ(row.replaced[i].replacedBy, reel.replacedAssets[i].replacedBy);
        }
        // value() throws when the member is empty, which fails this row instead of comparing
        // against a missing asset.
        EXPECT_EQ(Uuid(row.kept), row.picture ? reel.mainPicture.value().id : reel.mainSubtitle.value().id);
    }
}

// What the model does not read may still name package files: each identifier inside a text or attribute value
// of a carried element, in either case and with or without "urn:uuid:", alone or among other words.
TEST(CplReaderTest, IdentifiersThatCarriedElementsNameAreRecorded)
{
    // f0 appears only in a namespace declaration and is not expected. f1, in an attribute written
    // in upper case with URN:UUID, is expected. f2 appears twice but is listed once, f5 with a
    // plus sign is not an identifier, and f6 in a comment is skipped. The order is first
    // appearance: the element's attribute, then its children.
    const std::string note =
        "<x:Note xmlns:x=\"urn:example:x\" xmlns:u=\"urn:uuid:0b3c1e4f-0000-4000-8000-0000000000f0\" "
        "x:ref=\"URN:UUID:0B3C1E4F-0000-4000-8000-0000000000F1\">"
        "<x:Track>\n  urn:uuid:0b3c1e4f-0000-4000-8000-0000000000f2 </x:Track>"
        "<x:Plain>0b3c1e4f-0000-4000-8000-0000000000f3</x:Plain>"
        "<x:Again u:at=\"0b3c1e4f-0000-4000-8000-0000000000f2\"/>"
        "<x:Text>track urn:uuid:0b3c1e4f-0000-4000-8000-0000000000f4</x:Text>"
        "<x:Broken>urn:uuid:0b3c1e4f+0000-4000-8000-0000000000f5</x:Broken>"
        "<!-- urn:uuid:0b3c1e4f-0000-4000-8000-0000000000f6 --></x:Note>";
    const Cpl cpl = LoadText(SmpteCplWithAssets(Picture("MainPicture", "0b3c1e4f-0000-4000-8000-000000000003", "1998 1080") +
                                                note + "<y:Empty xmlns:y=\"urn:example:y\"/>"));
    const Reel& reel = cpl.reels.at(0);
    // Both unknown elements are carried in document order, and y:Empty gets a record even though
    // it names no identifiers.
    ASSERT_EQ(2u, reel.carriedElements.size());
    const std::vector<Uuid> named = {Uuid("0b3c1e4f-0000-4000-8000-0000000000f1"),
                                     Uuid("0b3c1e4f-0000-4000-8000-0000000000f2"),
                                     Uuid("0b3c1e4f-0000-4000-8000-0000000000f3"),
                                     Uuid("0b3c1e4f-0000-4000-8000-0000000000f4")};
    EXPECT_EQ(named, reel.carriedElements[0].namedIds);
    EXPECT_TRUE(reel.carriedElements[1].namedIds.empty());
}

// An identifier is seen wherever a text or attribute value holds it: among others in a list, in braces, split
// into text and CDATA pieces or by a comment, in document order over the element's mixed content.
TEST(CplReaderTest, IdentifiersInListsAndSplitTextsAreRecorded)
{
    const std::string a = "0b3c1e4f-0000-4000-8000-0000000000a1";
    // b is in upper case; the expectations are compared as Uuid values, so the case of the letters
    // does not affect the match.
    const std::string b = "0B3C1E4F-0000-4000-8000-0000000000A2";
    const std::string c = "0b3c1e4f-0000-4000-8000-0000000000a3";
    struct Row {
        const char* name;
        std::string inside;
        std::vector<std::string> named;
    };
    // The CDATA row splits a at two of its hyphens, so only joining the text and CDATA pieces
    // yields an id. The comment row splits b after its first hyphen. Text inside a comment never
    // counts.
    const std::vector<Row> rows = {
        {"a text list", "<x:Tracks>urn:uuid:" + a + " urn:uuid:" + b + "</x:Tracks>", {a, b}},
        {"an attribute list", "<x:Tracks x:ids=\"urn:uuid:" + b + " " + a + "\"/>", {b, a}},
        {"a list with commas and braces", "<x:Tracks>{" + a + "},{" + b + "};urn:uuid:" + c + "</x:Tracks>", {a, b, c}},
        {"split by a CDATA section", "<x:Track>urn:uuid:" + a.substr(0, 14) + "<![CDATA[" + a.substr(14, 10) + "]]>" +
                                         a.substr(24) + "</x:Track>",
         {a}},
        {"split by a comment", "<x:Track>" + b.substr(0, 9) + "<!-- note -->" + b.substr(9) + "</x:Track>", {b}},
        {"in mixed content", "<x:Track>" + c + "<x:Inner>" + a + "</x:Inner>" + b + "</x:Track>", {c, a, b}},
        {"in a comment only", "<!-- urn:uuid:" + a + " --><x:Track>none</x:Track>", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Cpl cpl = LoadText(SmpteCplWithAssets("<x:Note xmlns:x=\"urn:example:x\">" + row.inside + "</x:Note>"));
        ASSERT_EQ(1u, cpl.reels.at(0).carriedElements.size());
        std::vector<Uuid> named;
        for (const std::string& id : row.named) {
            named.emplace_back(id);
        }
        EXPECT_EQ(named, cpl.reels.at(0).carriedElements[0].namedIds);
    }
}

// What an asset's reader does not read is recorded with the asset, as written: a child, an attribute of the
// asset or of a child it reads, an element inside such a child, a child it reads standing there again. The
// schemas refuse all of these in the assets that they declare, but not in an ST 429-12 MainClosedCaption.
TEST(CplReaderTest, ChildrenThatAnAssetsReaderDoesNotReadAreRecorded)
{
    const std::string tt = " xmlns:tt=\"http://www.smpte-ra.org/schemas/429-12/2008/TT\"";
    // The ordinary ClosedCaption produces no records. The MainClosedCaption carries an unknown
    // attribute, an unknown attribute on AnnotationText, an unknown child, a child nested in
    // tt:Language, an unprefixed Colour, and two further tt:Language elements.
    const Cpl cpl = LoadText(SmpteCplWithAssets(
        "<tt:ClosedCaption" + tt + ">" + TrackBody("0b3c1e4f-0000-4000-8000-00000000000a") +
        "<tt:Language>en</tt:Language></tt:ClosedCaption><tt:MainClosedCaption" + tt +
        " xmlns:x=\"urn:example:x\" x:cue=\"1\">" +
        TrackBody("0b3c1e4f-0000-4000-8000-00000000000b",
                  "<AnnotationText language=\"fr\" x:tone=\"soft\">Note</AnnotationText>") +
        "<x:Note>kept?</x:Note><tt:Language>fr<x:Region>CA</x:Region></tt:Language><Colour>red</Colour>"
        "<tt:Language>en</tt:Language><tt:Language>de</tt:Language></tt:MainClosedCaption>"));
    const Reel& reel = cpl.reels.at(0);
    ASSERT_TRUE(reel.closedCaptions);
    EXPECT_EQ(2u, reel.closedCaptions->size());
    // The first tt:Language supplies its text before the nested element, fr, and the later ones do
    // not replace it.
    EXPECT_EQ("fr", reel.closedCaptions->at(1).language.value_or(""));
    EXPECT_EQ("fr", reel.closedCaptions->at(1).annotationText.value_or(UserText()).language.value_or(""));
    using Kind = Reel::UnreadElement::Kind;
    // within names the read child that holds the item, and is empty for the asset itself. The two
    // extra tt:Language elements produce a single Repeated record.
    const std::vector<std::tuple<Kind, std::string, std::string>> expected = {
        {Kind::Attribute, "x:cue", ""},       {Kind::Attribute, "x:tone", "AnnotationText"},
        {Kind::Element, "x:Note", ""},        {Kind::Element, "x:Region", "tt:Language"},
        {Kind::Element, "Colour", ""},        {Kind::Repeated, "tt:Language", ""},
    };
    std::vector<std::tuple<Kind, std::string, std::string>> recorded;
    for (const Reel::UnreadElement& unread : reel.unreadElements) {
        // Every record names the asset it belongs to, both by element name as written and by id.
        EXPECT_EQ("tt:MainClosedCaption", unread.assetElementName);
        EXPECT_EQ(Uuid("0b3c1e4f-0000-4000-8000-00000000000b"), unread.assetId);
        recorded.emplace_back(unread.kind, unread.elementName, unread.within);
    }
    EXPECT_EQ(expected, recorded);

    // The real packages have none.
    for (const std::string& fixture : {SMPTE_PLAIN, SMPTE_ENCRYPTED, INTEROP_SIGNED}) {
        Cpl real;
        // Verification is skipped here, since only the reel contents matter.
        real.Load(SharedPath(fixture), Cpl::LoadOptions(true));
        for (const Reel& each : real.reels) {
            EXPECT_TRUE(each.unreadElements.empty()) << fixture;
        }
    }
}

TEST(CplReaderTest, UnsupportedAuxDataTypeFailsTheLoad)
{
    // This data type differs from the one accepted in ExtensionAssetsAreReadInDocumentOrder only
    // in its last digit, and it fails the whole load.
    const std::string text = SmpteCplWithAssets(
        "<axd:AuxData xmlns:axd=\"http://www.dolby.com/schemas/2012/AD\">" +
        TrackBody("0b3c1e4f-0000-4000-8000-000000000009") +
        "<axd:DataType>urn:smpte:ul:060e2b34.04010105.0e090604.00000001</axd:DataType></axd:AuxData>");
    const auto e = ExpectThrow<NotSupportedException>([&] { LoadText(text); });
    EXPECT_STREQ("The given AuxDataType is not supported", e.what());

    // Even the Atmos label is refused outside the SMPTE form.
    const std::string interop = InteropCplWithAssets(
        "<axd:AuxData xmlns:axd=\"http://www.dolby.com/schemas/2012/AD\" "
        "xmlns:c=\"http://www.smpte-ra.org/schemas/429-7/2006/CPL\">"
        "<c:Id>urn:uuid:0b3c1e4f-0000-4000-8000-000000000009</c:Id><c:EditRate>24 1</c:EditRate>"
        "<c:IntrinsicDuration>24</c:IntrinsicDuration>"
        "<axd:DataType>urn:smpte:ul:060E2B34.04010105.0E090604.00000000</axd:DataType></axd:AuxData>");
    // Here the track children use the SMPTE CPL namespace through the c prefix, and the label
    // matches the accepted one exactly, so the Interop form of the document alone decides the
    // refusal.
    const auto refused = ExpectThrow<NotSupportedException>([&] { LoadText(interop); });
    EXPECT_STREQ("The given AuxDataType is not supported", refused.what());
}

// A failure inside an asset names that asset's element as the source writes it and, through the path
// overload, the file; the message stays the reader's own.
TEST(CplReaderTest, AssetThatCannotBeReadIsNamedWithItsFile)
{
    const TempDir temp;
    const std::string path = temp.Path() + "/cpl.xml";
    std::ofstream(path) << SmpteCplWithAssets(
        "<axd:AuxData xmlns:axd=\"http://www.dolby.com/schemas/2012/AD\">" +
        TrackBody("0b3c1e4f-0000-4000-8000-000000000009") +
        "<axd:DataType>urn:smpte:ul:060e2b34.04010105.0e090604.00000001</axd:DataType></axd:AuxData>");
    // Loading through the path overload adds FilePath to the reader's exception, alongside the
    // ElementName the asset reader sets.
    const auto e = ExpectThrow<NotSupportedException>([&] {
        Cpl cpl;
        cpl.Load(path, Cpl::LoadOptions(true));
    });
    EXPECT_STREQ("The given AuxDataType is not supported", e.what());
    EXPECT_EQ("axd:AuxData", e.GetInfo(ExceptionInfoKey::ElementName));
    EXPECT_EQ(path, e.GetInfo(ExceptionInfoKey::FilePath));
}

TEST(CplReaderTest, InteropExtensionsAndProjectorData)
{
    // Interop brings ProjectorData, its own stereoscopic picture namespace, and a closed-caption
    // namespace whose Language child is unprefixed and so sits in the CPL's default namespace.
    const std::string text = InteropCplWithAssets(
        "<ProjectorData>" + TrackBody("0b3c1e4f-0000-4000-8000-000000000003") + "<DataInfo>info</DataInfo></ProjectorData>" +
        Picture("msp:MainStereoscopicPicture", "0b3c1e4f-0000-4000-8000-000000000004", "1.85",
                " xmlns:msp=\"http://www.digicine.com/schemas/437-Y/2007/Main-Stereo-Picture-CPL\"") +
        "<cc:MainClosedCaption xmlns:cc=\"http://www.digicine.com/PROTO-ASDCP-CC-CPL-20070926#\">" +
        TrackBody("0b3c1e4f-0000-4000-8000-000000000005") + "<Language>fr</Language></cc:MainClosedCaption>");
    const Cpl cpl = LoadText(text);
    const Reel& reel = cpl.reels.at(0);
    ASSERT_TRUE(reel.projectorData);
    // DataInfo is read from the first projector-data track.
    EXPECT_EQ("info", reel.projectorData->front().dataInfo.value());
    EXPECT_TRUE(reel.mainPicture->isStereoscopic);
    EXPECT_DOUBLE_EQ(1.85, reel.mainPicture->screenAspectRatio);
    ASSERT_EQ(1u, reel.closedCaptions->size());
    EXPECT_TRUE(reel.closedCaptions->front().isCaption);
    EXPECT_EQ("fr", reel.closedCaptions->front().language.value());
}

TEST(CplReaderTest, CommentInsideAValueDoesNotCutIt)
{
    // The comment splits the hash text in two, and the reader must join the pieces.
    const std::string text =
        Replaced(ReadFixture(SMPTE_PLAIN), "<Hash>vsVjRV9vhTBPUWfE/TT1o2vdQsI=</Hash>",
                 "<Hash>vsVjRV9vhTBP<!-- note -->UWfE/TT1o2vdQsI=</Hash>");
    EXPECT_EQ("vsVjRV9vhTBPUWfE/TT1o2vdQsI=", LoadText(text).reels.at(0).mainPicture->hash.value());
}

TEST(CplReaderTest, ChangedSignedCplFailsWithFilePath)
{
    TempDir folder;
    const std::string path = folder / "cpl.xml";
    // The match includes the closing '<', so only a value of exactly 24 changes. The file is
    // written in binary mode so its bytes are exactly those of the edited text.
    std::ofstream(path, std::ios::binary) << Replaced(ReadFixture(SMPTE_ENCRYPTED), "<IntrinsicDuration>24<",
                                                      "<IntrinsicDuration>25<");
    Cpl cpl;
    // LoadOptions(false) keeps verification on, so the changed content is caught.
    const auto e = ExpectThrow<SignatureFailureException>([&] { cpl.Load(path, Cpl::LoadOptions(false)); });
    EXPECT_EQ(path, e.GetInfo(ExceptionInfoKey::FilePath));
    EXPECT_NE(std::string::npos, std::string(e.what()).find("Signature verification failed due to ")) << e.what();

    // The independent verifier agrees on both files.
    const std::string verify = "xmlsec1 --verify --insecure --enabled-key-data x509 ";
    EXPECT_EQ(0, Orvane::Test::RunCommand(verify + Orvane::Test::ShellQuote(SharedPath(SMPTE_ENCRYPTED))));
    EXPECT_NE(0, Orvane::Test::RunCommand(verify + Orvane::Test::ShellQuote(path)));

    // Skipping the check loads the changed document.
    Cpl unchecked;
    unchecked.Load(path, Cpl::LoadOptions(true));
    // The value 25 shows that the edit reached the picture's IntrinsicDuration, the first one in
    // the file.
    EXPECT_EQ(25u, unchecked.reels.at(0).mainPicture->intrinsicDuration);
}

TEST(CplReaderTest, SchemaBreakingCplFailsWithFilePath)
{
    TempDir folder;
    const std::string path = folder / "cpl.xml";
    // Removing IssueDate leaves well-formed XML that the schema refuses.
    std::ofstream(path, std::ios::binary) << Replaced(ReadFixture(SMPTE_PLAIN),
                                                      "<IssueDate>2012-07-17T04:45:18+00:00</IssueDate>", "");
    Cpl cpl;
    const auto e = ExpectThrow<SchemaValidationFailureException>([&] { cpl.Load(path, Cpl::LoadOptions(false)); });
    // rfind with position 0 tests that the message starts with the prefix.
    EXPECT_EQ(0u, std::string(e.what()).rfind("Parsing CPL failed. Errors: ", 0)) << e.what();
    EXPECT_NE(std::string::npos, std::string(e.what()).find("Cpl")) << e.what();
    EXPECT_EQ(path, e.GetInfo(ExceptionInfoKey::FilePath));

    // Through a stream the same failure carries no path.
    const auto fromStream = ExpectThrow<SchemaValidationFailureException>(
        [&] { LoadText(FileSystemUtils::ReadAllText(path), false); });
    // GetInfo returns an empty string for a key the exception does not hold.
    EXPECT_EQ("", fromStream.GetInfo(ExceptionInfoKey::FilePath));
}

TEST(CplReaderTest, TextThatIsNotXmlFails)
{
    // The three texts are not XML, empty, and an unclosed root. Both verification settings must
    // report the same exception type. The unclosed root is left out of the FatalErrors check.
    for (const std::string text : {"this is not XML", "", "<CompositionPlaylist>"}) {
        for (const bool skip : {false, true}) {
            const auto e = ExpectThrow<SchemaValidationFailureException>([&] { LoadText(text, skip); });
            EXPECT_EQ(0u, std::string(e.what()).rfind("Parsing CPL failed.", 0)) << e.what();
            if (text != "<CompositionPlaylist>") {
                EXPECT_NE(std::string::npos, std::string(e.what()).find("FatalErrors: ")) << e.what();
            }
        }
    }
}

TEST(CplReaderTest, DoctypeAndExternalEntitiesAreRefused)
{
    // The entity points at a real file, so its text would appear if the declaration were honoured.
    // The load must stop at the declaration itself, with the same message on both passes.
    TempDir folder;
    const std::string secret = folder / "secret.txt";
    std::ofstream(secret) << "secret";
    const std::string text = Replaced(ReadFixture(SMPTE_PLAIN), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE CompositionPlaylist "
                                      "[<!ENTITY x SYSTEM \"file://" + secret + "\">]>");
    const std::string withEntity = Replaced(text, "<AnnotationText>A Test DCP", "<AnnotationText>&x;");
    const std::string message = "An error occurred during CPL parsing : document type declarations are not allowed";
    // The signature pass reports parser failures as the base exception, the validating pass as its own.
    EXPECT_EQ(message, ExpectThrow<OrvaneException>([&] { LoadText(withEntity, false); }).what());
    EXPECT_EQ(message,
              ExpectThrow<Orvane::LibDcp::XmlParsingFailureException>([&] { LoadText(withEntity, true); }).what());
}

TEST(CplReaderTest, OtherDocumentKindIsNotReadAsCpl)
{
    // A packing list from the same package: well-formed, but its root element is not
    // CompositionPlaylist.
    const std::string pkl = FileSystemUtils::ReadAllText(
        SharedPath("fixtures/dcp/smpte-plain/pkl_d199d58b-5ef8-4d49-b270-07e590ccb280.xml"));
    const auto e = ExpectThrow<OrvaneException>([&] { LoadText(pkl); });
    EXPECT_STREQ("CompositionPlaylist document element not found", e.what());
}

TEST(CplReaderTest, MissingFileFailsWithFilePath)
{
    TempDir folder;
    const std::string path = folder / "missing.xml";
    Cpl cpl;
    // Load(path) uses the default options. Only the message prefix and FilePath are checked, not
    // the system's error text.
    const auto e = ExpectThrow<IoErrorException>([&] { cpl.Load(path); });
    EXPECT_EQ(0u, std::string(e.what()).rfind("Failed to open Cpl XML file: ", 0)) << e.what();
    EXPECT_EQ(path, e.GetInfo(ExceptionInfoKey::FilePath));

    // A folder is refused with a message of its own and still carries its path.
    const auto folderError = ExpectThrow<IoErrorException>([&] { cpl.Load(folder.Path()); });
    EXPECT_STREQ("Failed to open Cpl XML file: not a regular file", folderError.what());
    EXPECT_EQ(folder.Path(), folderError.GetInfo(ExceptionInfoKey::FilePath));
}

TEST(CplReaderTest, ReelReaderTextsAndLanguages)
{
    const std::string id = "<Id>urn:uuid:0b3c1e4f-0000-4000-8000-000000000003</Id>";
    const auto e = ExpectThrow<InvalidOperationException>([&] {
        // An empty Hash element has no text node, and the reader treats that as an error rather
        // than as an empty hash.
        LoadText(SmpteCplWithAssets("<MainSound>" + id +
                                    "<EditRate>24 1</EditRate><IntrinsicDuration>1</IntrinsicDuration><Hash></Hash></MainSound>"));
    });
    EXPECT_STREQ("Element text doesn't exist", e.what());

    const Cpl empty = LoadText(SmpteCplWithAssets(
        "<MainMarkers>" + id + "<EditRate>24 1</EditRate><IntrinsicDuration>1</IntrinsicDuration><MarkerList/></MainMarkers>"));
    ASSERT_TRUE(empty.reels.at(0).mainMarkers);
    // An empty MarkerList leaves markers unset rather than holding an empty list.
    EXPECT_FALSE(empty.reels.at(0).mainMarkers->markers);

    // SMPTE user texts carry "language", Interop ones "xml:lang"; a default the schema supplies is not read.
    const Cpl smpte = LoadText(SmpteCplWithAssets("<MainSound>" + id + "<AnnotationText language=\"fr\">Son</AnnotationText>"
                                                  "<EditRate>24 1</EditRate><IntrinsicDuration>1</IntrinsicDuration></MainSound>"));
    EXPECT_EQ("fr", smpte.reels.at(0).mainSound->annotationText->language.value());
    const Cpl interop = LoadText(InteropCplWithAssets(
        "<MainSound>" + id + "<AnnotationText xml:lang=\"fr\">Son</AnnotationText>"
        "<EditRate>24 1</EditRate><IntrinsicDuration>1</IntrinsicDuration></MainSound>"
        "<MainSubtitle><Id>urn:uuid:0b3c1e4f-0000-4000-8000-000000000004</Id><AnnotationText>Sub</AnnotationText>"
        "<EditRate>24 1</EditRate><IntrinsicDuration>1</IntrinsicDuration></MainSubtitle>"));
    EXPECT_EQ("fr", interop.reels.at(0).mainSound->annotationText->language.value());
    // Without the attribute the language stays unset, both for reel texts and for header texts.
    EXPECT_FALSE(interop.reels.at(0).mainSubtitle->annotationText->language);
    EXPECT_FALSE(interop.issuer->language);
}

TEST(CplReaderTest, LoadsOnSeveralThreadsAtOnce)
{
    // The GUI and the job worker load documents at the same time; each load must stay whole.
    const std::string paths[] = {SharedPath(SMPTE_PLAIN), SharedPath(SMPTE_ENCRYPTED), SharedPath(INTEROP_SIGNED)};
    // Six threads run, two per fixture through i % 3, and each loads and saves three times. Each
    // thread writes only its own slot, so no lock is needed.
    std::vector<std::string> failures(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < failures.size(); ++i) {
        // i is captured by value; paths and failures are captured by reference and stay alive
        // until the joins below.
        threads.emplace_back([&, i] {
            try {
                for (int round = 0; round < 3; ++round) {
                    Cpl cpl;
                    cpl.Load(paths[i % 3], Cpl::LoadOptions(false));
                    // A load that returns without a reel or a main picture counts as a failure
                    // even though it threw nothing.
                    if (cpl.reels.size() != 1 || !cpl.reels[0].mainPicture) {
                        failures[i] = "incomplete CPL";
                    }
                    std::ostringstream out;
                    cpl.Save(out);
                }
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // An empty slot means every round of that thread loaded a full CPL and saved it without
    // throwing.
    for (const auto& failure : failures) {
        EXPECT_EQ("", failure);
    }
}

} // namespace
