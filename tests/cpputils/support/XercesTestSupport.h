/*
 * Gives tests the Xerces setup they share. A Google Test environment initialises Xerces before any
 * test and terminates it after all of them. A unique_ptr type releases DOM documents, and helpers
 * parse text into a document and print Xerces text as UTF-8.
 */
#pragma once

#include <CppUtils/Xerces/XercesStr.h>

#include <gtest/gtest.h>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <memory>
#include <string>

namespace Orvane::Test {

// Brings Xerces up once for the whole test program.
class XercesEnvironment : public ::testing::Environment {
public:
    void SetUp() override { xercesc::XMLPlatformUtils::Initialize(); }
    void TearDown() override { xercesc::XMLPlatformUtils::Terminate(); }
};

// As an inline variable this is defined once across every file that includes the header, so the
// environment is registered once; Google Test takes ownership of it.
inline ::testing::Environment* const XERCES_ENVIRONMENT =
    ::testing::AddGlobalTestEnvironment(new XercesEnvironment);

struct DocumentReleaser {
    // DOM documents are freed with release(), not delete.
    void operator()(xercesc::DOMDocument* document) const { document->release(); }
};
using DocumentPtr = std::unique_ptr<xercesc::DOMDocument, DocumentReleaser>;

// Parses a text without validation; the caller owns the document.
inline DocumentPtr ParseXml(const std::string& text)
{
    xercesc::XercesDOMParser parser;
    parser.setDoNamespaces(true);
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "test.xml");
    parser.parse(source);
    // adoptDocument hands the document to the caller, so it outlives the parser destroyed on
    // return.
    return DocumentPtr(parser.adoptDocument());
}

inline std::string ToUtf8(const XMLCh* text)
{
    // A null pointer prints as <null>, so it can appear in failure messages.
    return text ? CppUtils::Xerces::Utf8Str(text).str() : std::string("<null>");
}

} // namespace Orvane::Test
