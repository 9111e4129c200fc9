/*
 * Checks that XercesUtils::SerializeDocument writes UTF-8 that other parsers accept. A document
 * built with DomNodeUtils is serialised to a string and compared byte for byte with the expected
 * text. The external xmllint tool then checks and queries it, and Xerces reparses it to compare
 * the title value. A second test writes 2000 elements and reparses them to show that nothing is
 * cut off.
 */
#include <CppUtils/Xerces/DomNodeUtils.h>
#include <CppUtils/Xerces/XercesUtils.h>

#include "TestPaths.h"
#include "support/XercesTestSupport.h"

#include <gtest/gtest.h>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>

#include <fstream>
#include <sstream>

using namespace Orvane::CppUtils;
using namespace Orvane::CppUtils::Xerces;
using namespace Orvane::Test;

namespace {

const char* const TITLE = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 \xE6\x98\xA0\xE7\x94\xBB \xF0\x9F\x8E\xAC & <ok>";

} // namespace

TEST(XercesUtilsTest, WritesUtf8)
{
    // The LS feature gives an implementation that can create documents; createDocument with no
    // arguments makes an empty document, so AppendChild can add the root.
    xercesc::DOMImplementation* implementation = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
    // Writers build documents from plain elements and name the namespace with an attribute.
    DocumentPtr document(implementation->createDocument());
    DomNodeUtils::AppendChild(document.get(), "Doc")->setAttribute(u"xmlns", u"urn:test");
    DomNodeUtils::AppendChildWithText(document->getDocumentElement(), "Title", TITLE);
    // Indentation adds the newline and two-space text nodes seen in the expected output.
    DomNodeUtils::IndentRecursively(document->getDocumentElement(), 0);

    std::ostringstream out;
    XercesUtils::SerializeDocument(document.get(), out);
    const std::string text = out.str();

    // Markup characters in the title come out as entity references, and the declaration is
    // followed directly by the root element.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><Doc xmlns=\"urn:test\">\n"
              "  <Title>Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 \xE6\x98\xA0\xE7\x94\xBB \xF0\x9F\x8E\xAC &amp; &lt;ok&gt;</Title>\n"
              "</Doc>",
              text);

    // A parser we did not write reads it back as well-formed UTF-8 with the same value.
    TempDir dir;
    std::ofstream(dir / "doc.xml", std::ios::binary) << text;
    std::string output;
    // RunCommand returns the exit status and collects the output, so xmllint must be found by the
    // shell.
    EXPECT_EQ(0, RunCommand("xmllint --noout " + ShellQuote(dir / "doc.xml"), &output)) << output;
    // After reparsing, the element is in the default namespace urn:test, so a plain //Title would
    // match nothing; local-name() sidesteps the namespace.
    EXPECT_EQ(0, RunCommand("xmllint --xpath 'string(//*[local-name()=\"Title\"])' " + ShellQuote(dir / "doc.xml"),
                            &output));
    // xmllint --xpath prints the string followed by a newline.
    EXPECT_EQ(std::string(TITLE) + "\n", output);

    DocumentPtr reread = ParseXml(text);
    EXPECT_EQ(TITLE, DomNodeUtils::GetElementTextUtf8(
                         DomNodeUtils::GetFirstChildElement(reread->getDocumentElement(), "Title")));
}

TEST(XercesUtilsTest, LargeDocumentIsWrittenWhole)
{
    xercesc::DOMImplementation* implementation = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
    DocumentPtr document(implementation->createDocument(nullptr, XmlStr("List").get(), nullptr));
    for (int i = 0; i < 2000; ++i)
        DomNodeUtils::AppendChildWithText(document->getDocumentElement(), "Item", std::to_string(i).c_str());
    std::ostringstream out;
    XercesUtils::SerializeDocument(document.get(), out);
    DocumentPtr reread = ParseXml(out.str());
    const auto items = DomNodeUtils::GetChildElements(reread->getDocumentElement(), "Item");
    // Items carry the numbers 0 to 1999, so the last one reads 1999 only if the whole document was
    // written.
    ASSERT_EQ(2000u, items.size());
    EXPECT_EQ("1999", DomNodeUtils::GetElementTextUtf8(items.back()));
}
