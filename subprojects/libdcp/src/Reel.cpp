/*
 * Reel accessors for the type of aux-data assets and for marker labels and offsets. An aux-data
 * asset's type is found by comparing its data type text with the one supported UL, ignoring case.
 * A marker label enum value indexes the twelve-entry label text table, and markers are matched by
 * that text. The optional markers list is created on the first SetMarker.
 */
#include <LibDcp/Reel.h>

#include <algorithm>

#include <CppUtils/OrvaneException.h>

namespace Orvane::LibDcp {

using CppUtils::InvalidOperationException;
using CppUtils::NotFoundException;
using CppUtils::NotSupportedException;
using CppUtils::OutOfRangeException;

namespace {

// GetMarkerLabelText indexes this table by the label's numeric value, so entry i is the text of
// value i.
const char* const MARKER_LABEL_TEXTS[] = {
    "FFOC", "LFOC", "FFTC", "LFTC", "FFOI", "LFOI",
    "FFEC", "LFEC", "FFOB", "LFOB", "FFMC", "LFMC",
};
// Derived from the table itself, so the bound check follows any change to the entries.
constexpr std::uint32_t MARKER_LABEL_COUNT = sizeof(MARKER_LABEL_TEXTS) / sizeof(MARKER_LABEL_TEXTS[0]);

// ASCII case folding: the comparison must not depend on the process locale.
bool _EqualsIgnoringAsciiCase(const std::string& left, const std::string& right)
{
    // Strings of different lengths are unequal at once; otherwise only the letters a to z are
    // folded, byte by byte.
    if (left.size() != right.size()) {
        return false;
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        char a = left[i];
        char b = right[i];
        if (a >= 'a' && a <= 'z') {
            a = static_cast<char>(a - 'a' + 'A');
        }
        if (b >= 'a' && b <= 'z') {
            b = static_cast<char>(b - 'a' + 'A');
        }
        if (a != b) {
            return false;
        }
    }
    return true;
}

} // namespace

const char* const Reel::ATMOS_DATA_TYPE = "urn:smpte:ul:060E2B34.04010105.0E090604.00000000";
const char* const Reel::MarkerAsset::MARKER_LABEL_SCOPE =
    "http://www.smpte-ra.org/schemas/429-7/2006/CPL#standard-markers";

void Reel::AuxDataTrackAsset::SetType(AuxDataType type)
{
    // Only Atmos can be set; doing so stores the fixed Atmos UL as the data type.
    if (type != AuxDataType::Atmos) {
        throw NotSupportedException("The given AuxDataType is not supported");
    }
    dataType = ATMOS_DATA_TYPE;
}

Reel::AuxDataType Reel::AuxDataTrackAsset::GetType() const
{
    // A missing data type throws rather than reporting Other.
    if (!dataType) {
        throw InvalidOperationException("Data type information not available");
    }
    // The comparison ignores case, so the UL written with lowercase hex digits still counts as
    // Atmos; any other text is Other.
    return _EqualsIgnoringAsciiCase(*dataType, ATMOS_DATA_TYPE) ? AuxDataType::Atmos : AuxDataType::Other;
}

bool Reel::HasAuxDataTrackAsset(AuxDataType type) const
{
    if (!auxData) {
        return false;
    }
    // GetType throws when an asset has no data type, which ends the search with that exception
    // instead of a result.
    for (const auto& asset : *auxData) {
        if (asset.GetType() == type) {
            return true;
        }
    }
    return false;
}

Reel::AuxDataTrackAsset& Reel::GetAuxDataTrackAsset(AuxDataType type)
{
    // Returns the first asset of the type, as a reference into auxData.
    if (auxData) {
        for (auto& asset : *auxData) {
            if (asset.GetType() == type) {
                return asset;
            }
        }
    }
    throw NotFoundException("The given AuxDataType is not found");
}

const char* Reel::MarkerAsset::GetMarkerLabelText(MarkerLabel label)
{
    const auto index = static_cast<std::uint32_t>(label);
    // The cast to unsigned lets a single comparison reject every value past the end of the table.
    if (index >= MARKER_LABEL_COUNT) {
        throw OutOfRangeException("MarkerLabel input is out of bounded for the defined marker labels");
    }
    return MARKER_LABEL_TEXTS[index];
}

bool Reel::MarkerAsset::HasMarker(MarkerLabel label) const
{
    // The label is converted before markers is checked, so an invalid label throws even when there
    // are no markers.
    const std::string text = GetMarkerLabelText(label);
    if (!markers) {
        return false;
    }
    return std::any_of(markers->begin(), markers->end(),
                       [&text](const Marker& marker) { return marker.label.text == text; });
}

void Reel::MarkerAsset::SetMarker(MarkerLabel label, std::uint64_t offset)
{
    const std::string text = GetMarkerLabelText(label);
    if (!markers) {
        markers.emplace();
    }
    // The first marker with the label text gets the new offset. Otherwise a new marker is
    // appended, with only its label text and offset set.
    for (auto& marker : *markers) {
        if (marker.label.text == text) {
            marker.offset = offset;
            return;
        }
    }
    Marker marker;
    marker.label.text = text;
    marker.offset = offset;
    markers->push_back(marker);
}

std::uint64_t Reel::MarkerAsset::GetMarker(MarkerLabel label) const
{
    // Searches for the first marker with the label text; a missing list or label throws
    // NotFoundException.
    const std::string text = GetMarkerLabelText(label);
    if (markers) {
        for (const auto& marker : *markers) {
            if (marker.label.text == text) {
                return marker.offset;
            }
        }
    }
    throw NotFoundException("The given MarkerLabel is not found");
}

} // namespace Orvane::LibDcp
