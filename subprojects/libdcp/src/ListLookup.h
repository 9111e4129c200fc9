#pragma once

#include <algorithm>
#include <vector>

#include <CppUtils/OrvaneException.h>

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

} // namespace Orvane::LibDcp::ListLookup
