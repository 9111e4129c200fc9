/*
 * Maps CPL content kinds between their labels and texts, and looks up, removes or orders the
 * ratings and reels of a Cpl; Validate always throws. Ratings are ordered by agency alone through
 * operator<, and RemoveRating's equal_range relies on that order.
 */
#include <LibDcp/Cpl.h>

#include <algorithm>
#include <iterator>

#include <CppUtils/OrvaneException.h>

#include "ListLookup.h"

namespace Orvane::LibDcp {

using CppUtils::InvalidOperationException;
using CppUtils::NotFoundException;
using CppUtils::NotImplementedException;
using CppUtils::OutOfRangeException;

namespace {

// A label's numeric value is its index here, so the order of this table fixes the mapping in both
// directions.
const char* const CONTENT_KIND_TEXTS[] = {
    "feature", "trailer", "test", "teaser", "rating", "advertisement",
    "short", "transitional", "psa", "policy", "other",
};
constexpr std::uint32_t CONTENT_KIND_COUNT = sizeof(CONTENT_KIND_TEXTS) / sizeof(CONTENT_KIND_TEXTS[0]);

} // namespace

const char* const Cpl::CONTENT_KIND_SCOPE = "http://www.smpte-ra.org/schemas/429-7/2006/CPL#standard-content";

Cpl::Cpl() = default;

const char* Cpl::GetContentKindText(ContentKindLabel label)
{
    const auto index = static_cast<std::uint32_t>(label);
    // A value past the table, such as a cast integer 11, throws instead of reading outside the
    // array.
    if (index >= CONTENT_KIND_COUNT) {
        throw OutOfRangeException("ContentKindLabel input is out of bounded for the defined content kind labels");
    }
    return CONTENT_KIND_TEXTS[index];
}

void Cpl::SetContentKind(ContentKindLabel label)
{
    contentKind.text = GetContentKindText(label);
}

Cpl::ContentKindLabel Cpl::GetContentKind() const
{
    // Texts are matched exactly and case-sensitively; an empty text and any text outside the table
    // both throw NotFoundException.
    if (contentKind.text.empty()) {
        throw NotFoundException("No content kind label found");
    }
    for (std::uint32_t index = 0; index < CONTENT_KIND_COUNT; ++index) {
        if (contentKind.text == CONTENT_KIND_TEXTS[index]) {
            return static_cast<ContentKindLabel>(index);
        }
    }
    throw NotFoundException("No content kind label matched for the existing content kind");
}

const Cpl::Rating& Cpl::GetRating(const std::string& agency) const
{
    // Linear search; among ratings of one agency the first in set order is returned.
    const auto found = std::find_if(ratings.begin(), ratings.end(),
                                    [&agency](const Rating& rating) { return rating.agency == agency; });
    if (found == ratings.end()) {
        throw NotFoundException("The given agency is not found");
    }
    return *found;
}

void Cpl::RemoveRating(const std::string& agency)
{
    Rating key;
    key.agency = agency;
    // equal_range compares agency only, so every rating of that agency is removed, whatever its
    // label.
    const auto range = ratings.equal_range(key);
    if (range.first == range.second) {
        throw NotFoundException("The given agency is not found");
    }
    ratings.erase(range.first, range.second);
}

Reel& Cpl::GetReel(const CppUtils::Uuid& reelId)
{
    return ListLookup::First(reels, &Reel::id, reelId, "The given reel id is not found");
}

void Cpl::RemoveReel(const CppUtils::Uuid& reelId)
{
    ListLookup::RemoveFirst(reels, &Reel::id, reelId, "The given reel id is not found");
}

void Cpl::Validate(std::vector<ValidationError>& /*errors*/) const
{
    throw NotImplementedException("Validation yet to be implemented");
}

// Labels play no part, so ratings of one agency are equivalent keys.
bool operator<(const Cpl::Rating& left, const Cpl::Rating& right)
{
    // std::string compares byte-wise through char_traits<char>::compare (memcmp semantics).
    return left.agency.compare(right.agency) < 0;
}

} // namespace Orvane::LibDcp
