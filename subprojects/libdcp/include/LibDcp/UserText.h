#pragma once

#include <optional>
#include <string>

namespace Orvane::LibDcp {

// A text with an optional "language" attribute (AnnotationText, Creator, Issuer, LabelText ...).
struct UserText {
    std::optional<std::string> language;
    std::string text;
};

// A text with an optional "scope" attribute (ContentKind, marker labels).
struct UriText {
    std::optional<std::string> scope;
    std::string text;
};

inline bool operator==(const UserText& a, const UserText& b) { return a.language == b.language && a.text == b.text; }
inline bool operator!=(const UserText& a, const UserText& b) { return !(a == b); }
inline bool operator==(const UriText& a, const UriText& b) { return a.scope == b.scope && a.text == b.text; }
inline bool operator!=(const UriText& a, const UriText& b) { return !(a == b); }

} // namespace Orvane::LibDcp
