/*
 * Reads the asset entries of a packing list with a Xerces DOM parser. The root must be a
 * PackingList element, and every Asset element under any AssetList child of the root yields an
 * entry. Its id, size, hash and type come from the Asset's child elements of the same local names.
 * Elements are compared by local name only, so their namespace plays no part.
 */
#include "PackingListAssets.h"

#include "ClientXml.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/XMLString.hpp>

#include <algorithm>
#include <stdexcept>

namespace Orvane::StandIn {

using namespace xercesc;

namespace {

// Strips blanks, tabs and line breaks at both ends; an all-blank text becomes empty.
std::string _Trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Takes the trimmed text of the first direct child with that local name, or an empty text when
// there is none; getTextContent includes the text of nested elements.
std::string _ChildText(DOMNode* parent, const std::string& localName) {
    for (DOMNode* child = parent->getFirstChild(); child; child = child->getNextSibling()) {
        if (child->getNodeType() == DOMNode::ELEMENT_NODE && NarrowXml(child->getLocalName()) == localName) {
            return _Trimmed(NarrowXml(child->getTextContent()));
        }
    }
    return {};
}

} // namespace

std::vector<PackingListAsset> ReadPackingListAssets(const std::string& xml) {
    XercesDOMParser parser;
    DOMDocument* document = ParseClientXml(parser, xml, "pkl", "Invalid packing list", false);
    // A missing document and a root of another name both end in "Not a packing list".
    DOMElement* root = document ? document->getDocumentElement() : nullptr;
    if (!root || NarrowXml(root->getLocalName()) != "PackingList") {
        throw std::invalid_argument("Not a packing list");
    }
    std::vector<PackingListAsset> assets;
    for (DOMNode* list = root->getFirstChild(); list; list = list->getNextSibling()) {
        if (list->getNodeType() != DOMNode::ELEMENT_NODE || NarrowXml(list->getLocalName()) != "AssetList") {
            continue;
        }
        for (DOMNode* entry = list->getFirstChild(); entry; entry = entry->getNextSibling()) {
            if (entry->getNodeType() != DOMNode::ELEMENT_NODE || NarrowXml(entry->getLocalName()) != "Asset") {
                continue;
            }
            PackingListAsset asset;
            asset.id = _ChildText(entry, "Id");
            // An id such as "urn:uuid:0A1B..." becomes "0a1b..." once the prefix is cut and the
            // rest lowered; an id without the prefix is only lowered.
            if (asset.id.rfind("urn:uuid:", 0) == 0) {
                asset.id = asset.id.substr(9);
            }
            std::transform(asset.id.begin(), asset.id.end(), asset.id.begin(), [](unsigned char c) { return std::tolower(c); });
            try {
                // stoull throws for a missing or non-numeric Size, which is turned into an
                // invalid_argument naming the asset; leading digits are enough, so "12abc" parses
                // as 12.
                asset.size = std::stoull(_ChildText(entry, "Size"));
            } catch (const std::exception&) {
                throw std::invalid_argument("Packing list asset " + asset.id + " without a valid Size");
            }
            // Hash and Type are kept as the text states them, and are empty when absent.
            asset.hash = _ChildText(entry, "Hash");
            asset.type = _ChildText(entry, "Type");
            assets.push_back(asset);
        }
    }
    return assets;
}

} // namespace Orvane::StandIn
