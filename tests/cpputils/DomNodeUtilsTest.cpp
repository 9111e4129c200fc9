/*
 * Checks DomNodeUtils lookups, text gathering, attribute queries, child building and indentation
 * on small Xerces documents. Documents come from ParseXml or NewDocument. Serialize writes them
 * back without the XML declaration, so the expected strings show only the element tree. Lookups
 * match the local name case-sensitively. Element lookups skip other node types, while the any-node
 * lookup does not. Death tests check that null arguments abort with the assertion text.
 */
#include <CppUtils/Xerces/DomNodeUtils.h>
#include <CppUtils/Xerces/XercesUtils.h>

#include "support/XercesTestSupport.h"

#include <gtest/gtest.h>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>

#include <sstream>

using namespace Orvane::CppUtils;
using namespace Orvane::CppUtils::Xerces;
using namespace Orvane::Test;
using xercesc::DOMElement;
using xercesc::DOMNode;

namespace {

DocumentPtr NewDocument(const char* rootName)
{
    // The LS implementation comes from the registry. The document has no namespace, and the
    // returned pointer owns it.
    xercesc::DOMImplementation* implementation = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
    return DocumentPtr(implementation->createDocument(nullptr, XmlStr(rootName).get(), nullptr));
}

std::string Serialize(const xercesc::DOMDocument* document)
{
    std::ostringstream out;
    XercesUtils::SerializeDocument(document, out);
    std::string text = out.str();
    // Only the document element matters here.
    return text.substr(text.find("?>") + 2);
}

} // namespace

TEST(DomNodeUtilsTest, ChildrenCompareByLocalName)
{
    // There is no whitespace between the elements, so the root has exactly three child nodes.
    DocumentPtr document = ParseXml("<r xmlns:ds=\"urn:ds\"><ds:Sig>1</ds:Sig><Sig>2</Sig><Other/></r>");
    const DOMElement* root = document->getDocumentElement();

    // A lookup by Sig matches the local name, so the prefixed ds:Sig is found first. The qualified
    // name and a different case find nothing.
    const DOMNode* first = DomNodeUtils::GetFirstChild(root, "Sig");
    ASSERT_NE(nullptr, first);
    EXPECT_EQ("ds:Sig", ToUtf8(first->getNodeName()));
    EXPECT_EQ("Sig", ToUtf8(DomNodeUtils::GetName(first)));
    EXPECT_EQ(nullptr, DomNodeUtils::GetFirstChild(root, "ds:Sig"));
    EXPECT_EQ(nullptr, DomNodeUtils::GetFirstChild(root, "sig"));
    // Both Sig children match, the prefixed one and the unprefixed one.
    EXPECT_EQ(2u, DomNodeUtils::GetChildren(root, "Sig").size());
    EXPECT_EQ(2u, DomNodeUtils::GetChildElements(root, u"Sig").size());
    EXPECT_EQ(3u, DomNodeUtils::GetAllChildren(root).size());
    EXPECT_TRUE(DomNodeUtils::IsNameEquals(first, "Sig"));
    EXPECT_FALSE(DomNodeUtils::IsNameEquals(first, u"ds:Sig"));
}

TEST(DomNodeUtilsTest, ElementLookupsSkipOtherNodeTypes)
{
    DocumentPtr document = ParseXml("<r><?Id not-an-element?><!--Id--> text <Id>1</Id><Id>2</Id></r>");
    const DOMElement* root = document->getDocumentElement();

    // The any-type lookup finds the processing instruction first.
    EXPECT_EQ(DOMNode::PROCESSING_INSTRUCTION_NODE, DomNodeUtils::GetFirstChild(root, "Id")->getNodeType());

    const DOMElement* id = DomNodeUtils::GetFirstChildElement(root, "Id");
    ASSERT_NE(nullptr, id);
    EXPECT_EQ("1", DomNodeUtils::GetElementTextUtf8(id));
    const auto ids = DomNodeUtils::GetChildElements(root, "Id");
    ASSERT_EQ(2u, ids.size());
    EXPECT_EQ("2", DomNodeUtils::GetElementTextUtf8(ids[1]));
    // Only the two Id elements count; the instruction, the comment and the text are skipped.
    EXPECT_EQ(2u, DomNodeUtils::GetAllChildElements(root).size());
    EXPECT_EQ(nullptr, DomNodeUtils::GetFirstChildElement(root, "Missing"));
    EXPECT_TRUE(DomNodeUtils::GetChildElements(root, "Missing").empty());
}

TEST(DomNodeUtilsTest, ElementTextJoinsTextAndCdata)
{
    DocumentPtr document = ParseXml(
        "<r><a>12<!--note-->34<![CDATA[5<6]]><b>inner</b>78</a><empty/><only><b>x</b></only>"
        "<utf>Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93</utf></r>");
    const DOMElement* root = document->getDocumentElement();
    const DOMElement* a = DomNodeUtils::GetFirstChildElement(root, "a");

    // Direct text and CDATA children are joined in order, skipping the comment and the nested b.
    // 12, 34, 5<6 and 78 make 12345<678.
    EXPECT_EQ("12345<678", DomNodeUtils::GetElementTextUtf8(a));
    EXPECT_EQ(u"12345<678", DomNodeUtils::GetElementText(a));
    // The first-child value stops at the comment.
    EXPECT_EQ("12", ToUtf8(DomNodeUtils::GetTextValue(a)));

    const DOMElement* empty = DomNodeUtils::GetFirstChildElement(root, "empty");
    // With no child there is no value, yet the joined text is empty rather than null.
    EXPECT_EQ(nullptr, DomNodeUtils::GetTextValue(empty));
    EXPECT_EQ("", DomNodeUtils::GetElementTextUtf8(empty));

    const DOMElement* only = DomNodeUtils::GetFirstChildElement(root, "only");
    // The first child is an element, which has no node value.
    EXPECT_EQ(nullptr, DomNodeUtils::GetTextValue(only));
    EXPECT_EQ("", DomNodeUtils::GetElementTextUtf8(only));

    // Non-ASCII UTF-8 bytes come back byte for byte.
    EXPECT_EQ("Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93",
              DomNodeUtils::GetElementTextUtf8(DomNodeUtils::GetFirstChildElement(root, "utf")));
}

TEST(DomNodeUtilsTest, Attributes)
{
    DocumentPtr document = ParseXml("<r Id=\"urn:uuid:1\" empty=\"\" xml:lang=\"en\"><c/>text</r>");
    const DOMElement* root = document->getDocumentElement();

    EXPECT_TRUE(DomNodeUtils::HasAttribute(root, "Id"));
    // Attribute names match case-sensitively.
    EXPECT_FALSE(DomNodeUtils::HasAttribute(root, "id"));
    EXPECT_EQ("urn:uuid:1", ToUtf8(DomNodeUtils::GetAttributeValue(root, "Id")));
    // The xml:lang attribute is found by its qualified name.
    EXPECT_EQ("en", ToUtf8(DomNodeUtils::GetAttributeValue(root, u"xml:lang")));
    EXPECT_TRUE(DomNodeUtils::HasAttributeValue(root, "Id", "urn:uuid:1"));
    EXPECT_FALSE(DomNodeUtils::HasAttributeValue(root, "Id", "urn:uuid:2"));
    EXPECT_FALSE(DomNodeUtils::HasAttributeValue(root, "Missing", "x"));
    EXPECT_EQ(nullptr, DomNodeUtils::GetAttributeValue(root, "Missing"));
    EXPECT_TRUE(DomNodeUtils::HasAttribute(root, "empty"));
    // A present but empty attribute gives an empty string, while a missing one gives null.
    EXPECT_EQ("", ToUtf8(DomNodeUtils::GetAttributeValue(root, "empty")));
    EXPECT_TRUE(DomNodeUtils::HasAttributeValue(root, "empty", ""));

    // A text node has no attribute map.
    const DOMNode* text = root->getLastChild();
    ASSERT_EQ(DOMNode::TEXT_NODE, text->getNodeType());
    EXPECT_EQ(nullptr, DomNodeUtils::GetAttribute(text, "Id"));
}

TEST(DomNodeUtilsTest, IndentsOneValueChild)
{
    DocumentPtr document = NewDocument("root");
    DomNodeUtils::AppendChildWithText(document->getDocumentElement(), "child", "text");
    // Indentation adds a newline plus two spaces per level before each child element and before
    // the closing tag. An element holding only text stays on one line.
    DomNodeUtils::IndentRecursively(document->getDocumentElement(), 0);
    EXPECT_EQ("<root>\n  <child>text</child>\n</root>", Serialize(document.get()));
}

TEST(DomNodeUtilsTest, IndentsNestedElements)
{
    xercesc::DOMImplementation* implementation = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
    DocumentPtr document(implementation->createDocument());
    DomNodeUtils::AppendChild(document.get(), "ds:Signature");
    DOMElement* info = DomNodeUtils::AppendChild(document->getDocumentElement(), "ds:SignedInfo");
    DomNodeUtils::AppendChild(info, u"ds:Method");
    DomNodeUtils::AppendChildWithText(info, u"ds:Value", u"abc");
    // An element with empty text is written with both open and close tags, unlike ds:Method, which
    // has no children and self-closes.
    DomNodeUtils::AppendChildWithText(document->getDocumentElement(), "Empty", "");
    DomNodeUtils::IndentRecursively(document->getDocumentElement(), 0);
    EXPECT_EQ("<ds:Signature>\n"
              "  <ds:SignedInfo>\n"
              "    <ds:Method/>\n"
              "    <ds:Value>abc</ds:Value>\n"
              "  </ds:SignedInfo>\n"
              "  <Empty></Empty>\n"
              "</ds:Signature>",
              Serialize(document.get()));
    // Prefixed names are created without a namespace URI.
    EXPECT_EQ(nullptr, info->getNamespaceURI());
}

TEST(DomNodeUtilsTest, IndentationStopsGrowingAt64Levels)
{
    DocumentPtr document = NewDocument("e");
    DOMNode* node = document->getDocumentElement();
    for (int i = 0; i < 80; ++i)
        node = DomNodeUtils::AppendChild(node, "e");
    DomNodeUtils::IndentRecursively(document->getDocumentElement(), 0);

    node = document->getDocumentElement();
    for (int depth = 1; depth <= 80; ++depth) {
        node = DomNodeUtils::GetFirstChildElement(node, "e");
        const DOMNode* indentation = node->getPreviousSibling();
        ASSERT_NE(nullptr, indentation);
        const std::string text = ToUtf8(indentation->getNodeValue());
        // The indentation is 2*min(depth, 64) spaces: depth 3 gets 6, and depth 70 gets 128, the
        // same as depth 64.
        EXPECT_EQ(std::string("\n") + std::string(2 * std::min(depth, 64), ' '), text) << depth;
    }
}

TEST(DomNodeUtilsTest, IndentationLeavesNonElementsAlone)
{
    DocumentPtr document = ParseXml("<r><a>1</a></r>");
    DOMNode* text = document->getDocumentElement()->getFirstChild()->getFirstChild();
    // A text node and null are passed in, and the document must stay exactly as parsed.
    DomNodeUtils::IndentRecursively(text, 3);
    DomNodeUtils::IndentRecursively(nullptr, 0);
    EXPECT_EQ("<r><a>1</a></r>", Serialize(document.get()));
}

TEST(DomNodeUtilsTest, AppendChildToTheDocumentCreatesTheRoot)
{
    xercesc::DOMImplementation* implementation = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
    DocumentPtr document(implementation->createDocument());
    // Appending to a document node makes the new element its document element.
    DOMElement* root = DomNodeUtils::AppendChild(document.get(), "Root");
    EXPECT_EQ(root, document->getDocumentElement());
}

TEST(DomNodeUtilsDeathTest, NullArgumentsStopTheProcess)
{
    DocumentPtr document = ParseXml("<r/>");
    const DOMElement* root = document->getDocumentElement();
    EXPECT_DEATH(DomNodeUtils::GetName(nullptr), "node != NULL");
    // The casts choose the XMLCh and char overloads. Each death message is matched against that
    // overload's assertion text.
    EXPECT_DEATH(DomNodeUtils::GetFirstChild(root, static_cast<const XMLCh*>(nullptr)), "node != NULL && childName != NULL");
    EXPECT_DEATH(DomNodeUtils::GetFirstChild(root, static_cast<const char*>(nullptr)), "str != NULL");
}
