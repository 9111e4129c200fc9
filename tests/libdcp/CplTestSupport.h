/*
 * Compares two CPL models member by member and returns a text with one "<path> differs" line per
 * mismatch. DescribeDifferences is the entry point: it checks the top-level fields, content
 * version, ratings and reels, then hands each reel to CompareReel. CompareReel passes each
 * optional asset or asset list through CompareOptional or CompareList. Those call layered
 * comparers (CompareGeneric, then CompareTrackFile, then ComparePicture or CompareTimedText) or
 * inline lambdas. All of them append to one shared Differences object, and each extends the path
 * string, so a mismatch reads like "reels[0].closedCaptions[2].language differs".
 */
#pragma once

// Field-by-field comparison of CPL models for the CPL tests: a description of every difference, empty when
// the two are equal (signer certificates are not compared; writers never write them).

#include <cmath>
#include <optional>
#include <sstream>
#include <vector>
#include <string>

#include <LibDcp/Cpl.h>

namespace Orvane::Test::CplSupport {

using LibDcp::Cpl;
using LibDcp::Reel;

// Collects difference lines in order of discovery. An empty Text() means no comparer found
// anything.
class Differences {
public:
    // Uses only operator== (negated), so T needs no operator!=. The line names the path but not
    // the two values.
    template <typename T>
    void Compare(const std::string& what, const T& left, const T& right)
    {
        if (!(left == right)) {
            _text << what << " differs\n";
        }
    }
    void Note(const std::string& text) { _text << text << "\n"; }
    std::string Text() const { return _text.str(); }

private:
    std::ostringstream _text;
};

// Compares the stored fields rather than the value, so 1/2 and 2/4 count as different. A writer
// that reduced fractions would therefore be reported.
inline bool SameRational(const CppUtils::Math::Rational& a, const CppUtils::Math::Rational& b)
{
    return a.numerator == b.numerator && a.denominator == b.denominator;
}

// Fields shared by every asset kind. The other comparers call this first.
inline void CompareGeneric(Differences& d, const std::string& at, const Reel::GenericAsset& a, const Reel::GenericAsset& b)
{
    d.Compare(at + ".id", a.id, b.id);
    d.Compare(at + ".annotationText", a.annotationText, b.annotationText);
    if (!SameRational(a.editRate, b.editRate)) {
        d.Note(at + ".editRate differs");
    }
    d.Compare(at + ".intrinsicDuration", a.intrinsicDuration, b.intrinsicDuration);
    d.Compare(at + ".entryPoint", a.entryPoint, b.entryPoint);
    d.Compare(at + ".duration", a.duration, b.duration);
}

// Adds the track-file fields on top of the generic asset fields.
inline void CompareTrackFile(Differences& d, const std::string& at, const Reel::TrackFileAsset& a,
                             const Reel::TrackFileAsset& b)
{
    CompareGeneric(d, at, a, b);
    d.Compare(at + ".keyId", a.keyId, b.keyId);
    d.Compare(at + ".hash", a.hash, b.hash);
}

inline void ComparePicture(Differences& d, const std::string& at, const Reel::PictureTrackAsset& a,
                           const Reel::PictureTrackAsset& b)
{
    CompareTrackFile(d, at, a, b);
    if (!SameRational(a.frameRate, b.frameRate)) {
        d.Note(at + ".frameRate differs");
    }
    // A tolerance of 1e-9 rather than ==, so a double rebuilt from written text still matches. For
    // example, 1998.0 / 1080.0 written as a rational and read back may differ in its last bits.
    if (std::abs(a.screenAspectRatio - b.screenAspectRatio) > 1e-9) {
        d.Note(at + ".screenAspectRatio differs");
    }
    // Both absent counts as equal and one absent counts as a difference. Only when both are
    // present are numerator and denominator compared.
    if (a.screenAspectRatioRational.has_value() != b.screenAspectRatioRational.has_value() ||
        (a.screenAspectRatioRational && !SameRational(*a.screenAspectRatioRational, *b.screenAspectRatioRational))) {
        d.Note(at + ".screenAspectRatioRational differs");
    }
    d.Compare(at + ".screenAspectRatioScope", a.screenAspectRatioScope, b.screenAspectRatioScope);
    d.Compare(at + ".isStereoscopic", a.isStereoscopic, b.isStereoscopic);
}

inline void CompareTimedText(Differences& d, const std::string& at, const Reel::TimedTextTrackAsset& a,
                             const Reel::TimedTextTrackAsset& b)
{
    CompareTrackFile(d, at, a, b);
    d.Compare(at + ".language", a.language, b.language);
    d.Compare(at + ".isCaption", a.isCaption, b.isCaption);
}

// A presence mismatch gives one note and stops there. Two empty optionals add nothing, and the
// comparer runs only when both hold a value.
template <typename T, typename F>
void CompareOptional(Differences& d, const std::string& at, const std::optional<T>& a, const std::optional<T>& b, F compare)
{
    if (a.has_value() != b.has_value()) {
        d.Note(at + " presence differs");
    } else if (a) {
        compare(d, at, *a, *b);
    }
}

// A missing list and an empty list differ in presence. A size mismatch gives one note and skips
// every element comparison, so only equal-sized lists are walked pairwise.
template <typename T, typename F>
void CompareList(Differences& d, const std::string& at, const std::optional<std::vector<T>>& a,
                 const std::optional<std::vector<T>>& b, F compare)
{
    if (a.has_value() != b.has_value()) {
        d.Note(at + " presence differs");
        return;
    }
    if (!a) {
        return;
    }
    if (a->size() != b->size()) {
        d.Note(at + " size differs");
        return;
    }
    for (std::size_t i = 0; i < a->size(); ++i) {
        // Each element's path gets its index, e.g. "reels[0].auxData[0]".
        compare(d, at + "[" + std::to_string(i) + "]", (*a)[i], (*b)[i]);
    }
}

inline void CompareReel(Differences& d, const std::string& at, const Reel& a, const Reel& b)
{
    d.Compare(at + ".id", a.id, b.id);
    d.Compare(at + ".annotationText", a.annotationText, b.annotationText);
    // Asset kinds with a named comparer pass it directly. The kinds without one use the lambdas
    // below, which extend the track-file or generic comparison by their extra fields.
    CompareOptional(d, at + ".mainPicture", a.mainPicture, b.mainPicture, ComparePicture);
    CompareOptional(d, at + ".mainSound", a.mainSound, b.mainSound,
                    [](Differences& dd, const std::string& w, const Reel::SoundTrackAsset& x, const Reel::SoundTrackAsset& y) {
                        CompareTrackFile(dd, w, x, y);
                        dd.Compare(w + ".language", x.language, y.language);
                    });
    CompareList(d, at + ".auxData", a.auxData, b.auxData,
                [](Differences& dd, const std::string& w, const Reel::AuxDataTrackAsset& x, const Reel::AuxDataTrackAsset& y) {
                    CompareTrackFile(dd, w, x, y);
                    dd.Compare(w + ".dataType", x.dataType, y.dataType);
                });
    CompareOptional(d, at + ".mainSubtitle", a.mainSubtitle, b.mainSubtitle, CompareTimedText);
    CompareList(d, at + ".closedCaptions", a.closedCaptions, b.closedCaptions, CompareTimedText);
    CompareOptional(d, at + ".mainMarkers", a.mainMarkers, b.mainMarkers,
                    [](Differences& dd, const std::string& w, const Reel::MarkerAsset& x, const Reel::MarkerAsset& y) {
                        CompareGeneric(dd, w, x, y);
                        // Markers are a list nested inside the optional marker asset, so their
                        // paths read like "reels[0].mainMarkers.markers[1].offset".
                        CompareList(dd, w + ".markers", x.markers, y.markers,
                                    [](Differences& d3, const std::string& w3, const Reel::MarkerAsset::Marker& m,
                                       const Reel::MarkerAsset::Marker& n) {
                                        d3.Compare(w3 + ".label", m.label, n.label);
                                        d3.Compare(w3 + ".annotationText", m.annotationText, n.annotationText);
                                        d3.Compare(w3 + ".offset", m.offset, n.offset);
                                    });
                    });
    CompareList(d, at + ".projectorData", a.projectorData, b.projectorData,
                [](Differences& dd, const std::string& w, const Reel::ProjectorData& x, const Reel::ProjectorData& y) {
                    CompareGeneric(dd, w, x, y);
                    dd.Compare(w + ".dataInfo", x.dataInfo, y.dataInfo);
                });
}

// Returns the empty string when every compared member matches. The lines follow the order of the
// checks below.
inline std::string DescribeDifferences(const Cpl& a, const Cpl& b)
{
    Differences d;
    d.Compare("id", a.id, b.id);
    d.Compare("annotationText", a.annotationText, b.annotationText);
    d.Compare("iconId", a.iconId, b.iconId);
    d.Compare("issueDate", a.issueDate, b.issueDate);
    d.Compare("issuer", a.issuer, b.issuer);
    d.Compare("creator", a.creator, b.creator);
    d.Compare("contentTitleText", a.contentTitleText, b.contentTitleText);
    d.Compare("contentKind", a.contentKind, b.contentKind);
    CompareOptional(d, "contentVersion", a.contentVersion, b.contentVersion,
                    [](Differences& dd, const std::string& w, const Cpl::ContentVersion& x, const Cpl::ContentVersion& y) {
                        dd.Compare(w + ".id", x.id, y.id);
                        dd.Compare(w + ".labelText", x.labelText, y.labelText);
                    });
    // Ratings are compared pairwise in the container's iteration order. Their notes carry no
    // index, so a mismatch says only that some agency or label differs.
    if (a.ratings.size() != b.ratings.size()) {
        d.Note("ratings size differs");
    } else {
        auto x = a.ratings.begin();
        auto y = b.ratings.begin();
        for (; x != a.ratings.end(); ++x, ++y) {
            d.Compare("rating agency", x->agency, y->agency);
            d.Compare("rating label", x->label, y->label);
        }
    }
    // Reels are compared only when the counts agree. Otherwise one note is written and no reel
    // contents are checked.
    if (a.reels.size() != b.reels.size()) {
        d.Note("reels size differs");
    } else {
        for (std::size_t i = 0; i < a.reels.size(); ++i) {
            CompareReel(d, "reels[" + std::to_string(i) + "]", a.reels[i], b.reels[i]);
        }
    }
    d.Compare("standard", a.standard, b.standard);
    return d.Text();
}

} // namespace Orvane::Test::CplSupport
