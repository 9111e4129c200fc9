/*
 * Tests how VolIndex reads and writes a volume index document, through its path overloads and
 * through the stream overloads that _Load and _Save wrap. Load takes the standard from the root
 * namespace and the number from the first Index element: Smpte for the SMPTE AM namespace and
 * Interop otherwise. Save writes the namespace of the standard held in the object and refuses
 * numbers outside 0 to 9999. Failures are checked by exception type and exact text, and the path
 * overloads add the file path to what the stream overloads throw.
 */
#include <LibDcp/Exceptions.h>
#include <LibDcp/VolIndex.h>

#include "support/XmlOracle.h"

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace Orvane::LibDcp;
using Orvane::Test::SharedPath;
using Orvane::Test::TempDir;

namespace {

// Parses from memory so a case needs no file; any exception from Load reaches the caller
// unchanged.
VolIndex _Load(const std::string& text)
{
    std::istringstream in(text);
    VolIndex index;
    index.Load(in);
    return index;
}

// Returns the saved text so a test can search it or feed it straight back to _Load.
std::string _Save(const VolIndex& index)
{
    std::ostringstream out;
    index.Save(out);
    return out.str();
}

} // namespace

TEST(VolIndexTest, LoadsBothFixtureForms)
{
    VolIndex smpte;
    smpte.Load(SharedPath("fixtures/dcp/smpte-plain/VOLINDEX.xml"));
    EXPECT_EQ(smpte.index, 1);
    EXPECT_EQ(smpte.standard, DcpStandard::Smpte);

    VolIndex interop;
    interop.Load(SharedPath("fixtures/dcp/interop-signed/VOLINDEX"));
    EXPECT_EQ(interop.index, 1);
    EXPECT_EQ(interop.standard, DcpStandard::Interop);
}

TEST(VolIndexTest, SavesEachFormInItsNamespace)
{
    VolIndex index;
    // Only the number is set, yet the file validates against the SMPTE AM schema and reads back as
    // Smpte, so a default-built VolIndex saves in the SMPTE form.
    index.index = 9999;
    TempDir dir;
    index.Save(dir / "VOLINDEX.xml");
    std::string output;
    EXPECT_TRUE(Orvane::Test::XmllintValidates(dir / "VOLINDEX.xml", "AM-429-9-2007.xsd", &output)) << output;
    VolIndex again;
    again.Load(dir / "VOLINDEX.xml");
    EXPECT_EQ(again.index, 9999);
    EXPECT_EQ(again.standard, DcpStandard::Smpte);

    // Interop and a raw zero value both write the Interop namespace, and reading that text back
    // yields Interop.
    for (DcpStandard standard : {DcpStandard::Interop, static_cast<DcpStandard>(0)}) {
        index.standard = standard;
        const std::string text = _Save(index);
        EXPECT_NE(text.find("xmlns=\"http://www.digicine.com/PROTO-ASDCP-VL-20040311#\""), std::string::npos) << text;
        EXPECT_EQ(_Load(text).standard, DcpStandard::Interop);
    }
}

TEST(VolIndexTest, OnlyTheNamespaceAndTheFirstIndexCount)
{
    // The root element name is not checked, unknown elements are skipped, whitespace around the
    // number is dropped and only the first Index is used: 7, not 8.
    const VolIndex index = _Load("<Other xmlns=\"http://www.smpte-ra.org/schemas/429-9/2007/AM\"><x/><Index> 7 </Index><Index>8</Index></Other>");
    EXPECT_EQ(index.index, 7);
    EXPECT_EQ(index.standard, DcpStandard::Smpte);
    // No namespace at all is simply not SMPTE.
    EXPECT_EQ(_Load("<VolumeIndex><Index>2</Index></VolumeIndex>").standard, DcpStandard::Interop);
}

TEST(VolIndexTest, BadDocumentsFailWithTheirTexts)
{
    struct Case {
        const char* text;
        const char* message;
    };
    // Each text must be the whole what() of the OrvaneException raised, and a load that succeeds
    // counts as a failure.
    const Case cases[] = {
        {"<VolumeIndex><Index>x</Index></VolumeIndex>", "Failed to convert string to integer"},
        {"<VolumeIndex><Index/></VolumeIndex>", "Element text doesn't exist"},
        {"<VolumeIndex><Idx>1</Idx></VolumeIndex>", "Index element not found"},
    };
    for (const Case& c : cases) {
        try {
            _Load(c.text);
            ADD_FAILURE() << c.text;
        } catch (const Orvane::CppUtils::OrvaneException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // Text that is not XML and a DOCTYPE declaring an entity fail with different exception types.
    EXPECT_THROW(_Load("not xml"), SchemaValidationFailureException);
    EXPECT_THROW(_Load("<!DOCTYPE v [<!ENTITY a \"b\">]><VolumeIndex><Index>1</Index></VolumeIndex>"), XmlParsingFailureException);
}

TEST(VolIndexTest, IndexOutsideFourDigitsIsRefusedOnSave)
{
    VolIndex index;
    // Both values lie just outside 0 to 9999 and throw; zero itself saves and loads back as 0.
    for (int value : {10000, -1}) {
        index.index = value;
        EXPECT_THROW(_Save(index), Orvane::CppUtils::OutOfRangeException) << value;
    }
    index.index = 0;
    EXPECT_EQ(_Load(_Save(index)).index, 0);
}

TEST(VolIndexTest, PathOverloadAddsFilePath)
{
    TempDir dir;
    // An unclosed root element makes the path overload fail, and its exception carries the path
    // and begins with the parse message.
    std::ofstream(dir / "VOLINDEX") << "<VolumeIndex>";
    try {
        VolIndex().Load(dir / "VOLINDEX");
        FAIL();
    } catch (const SchemaValidationFailureException& e) {
        EXPECT_EQ(e.GetInfo(ExceptionInfoKey::FilePath), dir / "VOLINDEX");
        EXPECT_EQ(std::string(e.what()).rfind("Parsing VolumeIndex failed.", 0), 0u);
    }
    try {
        // The parent folder no does not exist, so writing the file fails with an IoErrorException.
        VolIndex().Save(dir / "no/VOLINDEX");
        FAIL();
    } catch (const Orvane::CppUtils::IoErrorException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Failed to save VolumeIndex XML : ", 0), 0u);
    }
}

TEST(VolIndexTest, IndexBeyondItsFieldFailsWithTheElementAndTheFileNamed)
{
    TempDir dir;
    // One above the largest 32-bit int, one below the smallest and one far beyond both; each must
    // fail as a schema error naming the element and value with the file path attached, not as some
    // other std::exception.
    for (const char* number : {"2147483648", "-2147483649", "99999999999999999999999"}) {
        SCOPED_TRACE(number);
        std::ofstream(dir / "VOLINDEX", std::ios::trunc) << "<VolumeIndex><Index>" << number << "</Index></VolumeIndex>";
        try {
            VolIndex().Load(dir / "VOLINDEX");
            ADD_FAILURE() << "loaded";
        } catch (const SchemaValidationFailureException& e) {
            EXPECT_EQ(e.GetInfo(ExceptionInfoKey::FilePath), dir / "VOLINDEX");
            EXPECT_NE(std::string(e.what()).find(std::string("Index ") + number), std::string::npos) << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}
