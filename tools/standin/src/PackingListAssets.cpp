#include "PackingListAssets.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLString.hpp>

#include <algorithm>
#include <stdexcept>

namespace Orvane::StandIn {

using namespace xercesc;

namespace {

constexpr XMLSize_t ENTITY_EXPANSION_LIMIT = 1000;

std::string _Narrow(const XMLCh* text) {
    if (!text) {
        return {};
    }
    char* narrow = XMLString::transcode(text);
    std::string result(narrow);
    XMLString::release(&narrow);
    return result;
}

std::string _Trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string _ChildText(DOMNode* parent, const std::string& localName) {
    for (DOMNode* child = parent->getFirstChild(); child; child = child->getNextSibling()) {
        if (child->getNodeType() == DOMNode::ELEMENT_NODE && _Narrow(child->getLocalName()) == localName) {
            return _Trimmed(_Narrow(child->getTextContent()));
        }
    }
    return {};
}

class ThrowingErrorHandler : public HandlerBase {
public:
    void error(const SAXParseException& e) override { throw e; }
    void fatalError(const SAXParseException& e) override { throw e; }
    void warning(const SAXParseException&) override {}
};

} // namespace

std::vector<PackingListAsset> ReadPackingListAssets(const std::string& xml) {
    XercesDOMParser parser;
    parser.setDoNamespaces(true);
    parser.setValidationScheme(XercesDOMParser::Val_Never);
    parser.setLoadExternalDTD(false);
    parser.setDisableDefaultEntityResolution(true);
    // Documents come from clients: bound entity expansion.
    SecurityManager securityManager;
    securityManager.setEntityExpansionLimit(ENTITY_EXPANSION_LIMIT);
    parser.setSecurityManager(&securityManager);
    ThrowingErrorHandler errors;
    parser.setErrorHandler(&errors);
    MemBufInputSource input(reinterpret_cast<const XMLByte*>(xml.data()), xml.size(), "pkl");
    try {
        parser.parse(input);
    } catch (const SAXParseException& e) {
        parser.setErrorHandler(nullptr);
        parser.setSecurityManager(nullptr);
        throw std::invalid_argument("Invalid packing list: " + _Narrow(e.getMessage()));
    } catch (const XMLException& e) {
        parser.setErrorHandler(nullptr);
        parser.setSecurityManager(nullptr);
        throw std::invalid_argument("Invalid packing list: " + _Narrow(e.getMessage()));
    }
    parser.setErrorHandler(nullptr);
    parser.setSecurityManager(nullptr);
    DOMDocument* document = parser.getDocument();
    DOMElement* root = document ? document->getDocumentElement() : nullptr;
    if (!root || _Narrow(root->getLocalName()) != "PackingList") {
        throw std::invalid_argument("Not a packing list");
    }
    std::vector<PackingListAsset> assets;
    for (DOMNode* list = root->getFirstChild(); list; list = list->getNextSibling()) {
        if (list->getNodeType() != DOMNode::ELEMENT_NODE || _Narrow(list->getLocalName()) != "AssetList") {
            continue;
        }
        for (DOMNode* entry = list->getFirstChild(); entry; entry = entry->getNextSibling()) {
            if (entry->getNodeType() != DOMNode::ELEMENT_NODE || _Narrow(entry->getLocalName()) != "Asset") {
                continue;
            }
            PackingListAsset asset;
            asset.id = _ChildText(entry, "Id");
            if (asset.id.rfind("urn:uuid:", 0) == 0) {
                asset.id = asset.id.substr(9);
            }
            std::transform(asset.id.begin(), asset.id.end(), asset.id.begin(), [](unsigned char c) { return std::tolower(c); });
            try {
                asset.size = std::stoull(_ChildText(entry, "Size"));
            } catch (const std::exception&) {
                throw std::invalid_argument("Packing list asset " + asset.id + " without a valid Size");
            }
            asset.hash = _ChildText(entry, "Hash");
            asset.type = _ChildText(entry, "Type");
            assets.push_back(asset);
        }
    }
    return assets;
}

} // namespace Orvane::StandIn
