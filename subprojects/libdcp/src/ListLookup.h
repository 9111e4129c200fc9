#pragma once

#include <algorithm>
#include <unordered_set>
#include <vector>

#include <CppUtils/OrvaneException.h>
#include <CppUtils/Uuid.h>

#include <LibDcp/ExceptionUtils.h>

namespace Orvane::LibDcp::ListLookup {

// The first item whose field equals key (lists may hold duplicates; the first one wins);
// NotFoundException with notFoundText otherwise.
template <typename Item, typename Field, typename Key>
Item& First(std::vector<Item>& items, Field Item::*field, const Key& key, const char* notFoundText)
{
    const auto found = std::find_if(items.begin(), items.end(),
                                    [field, &key](const Item& item) { return item.*field == key; });
    if (found == items.end()) {
        throw CppUtils::NotFoundException(notFoundText);
    }
    return *found;
}

// Removes the item First finds.
template <typename Item, typename Field, typename Key>
void RemoveFirst(std::vector<Item>& items, Field Item::*field, const Key& key, const char* notFoundText)
{
    const Item& found = First(items, field, key, notFoundText);
    items.erase(items.begin() + (&found - items.data()));
}

// A document that lists one asset twice would have it loaded, signed and written twice: refused with the
// document error (label as the loader's parser messages) naming the id.
template <typename Item>
void RefuseDuplicateIds(const std::vector<Item>& items, const char* label)
{
    std::unordered_set<CppUtils::Uuid> seen;
    for (const Item& item : items) {
        if (!seen.insert(item.id).second) {
            ExceptionUtils::ThrowDocumentError(label, "asset " + item.id.ToUrn() + " is listed more than once");
        }
    }
}

} // namespace Orvane::LibDcp::ListLookup
