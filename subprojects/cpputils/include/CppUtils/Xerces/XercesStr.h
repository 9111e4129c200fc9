#pragma once

#include <CppUtils/Assertion.h>

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLString.hpp>

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

namespace Orvane::CppUtils::Xerces {

// Owns a text transcoded between UTF-8 (char) and Xerces' UTF-16 (XMLCh). Xerces must be initialised.
template <typename From, typename To>
class XercesStr {
    static_assert((std::is_same_v<From, char> && std::is_same_v<To, XMLCh>) ||
                      (std::is_same_v<From, XMLCh> && std::is_same_v<To, char>),
                  "XercesStr transcodes between char (UTF-8) and XMLCh (UTF-16) only");

public:
    XercesStr() = default;
    explicit XercesStr(const From* str) { reset(str); }
    ~XercesStr() { _Release(); }

    XercesStr(const XercesStr&) = delete;
    XercesStr& operator=(const XercesStr&) = delete;
    XercesStr(XercesStr&& other) noexcept : _text(other._text), _length(other._length)
    {
        other._text = nullptr;
        other._length = 0;
    }
    XercesStr& operator=(XercesStr&& other) noexcept
    {
        if (this != &other) {
            _Release();
            _text = other._text;
            _length = other._length;
            other._text = nullptr;
            other._length = 0;
        }
        return *this;
    }

    // Replaces the held text with the transcoding of `str` (NUL-terminated). Text that is not valid
    // UTF-8 (or UTF-16) raises Xerces' XMLException.
    void reset(const From* str)
    {
        ORVANE_ASSERT(str != NULL);
        _Release();
        if constexpr (std::is_same_v<From, char>) {
            const XMLSize_t length = std::strlen(str);
            xercesc::TranscodeFromStr transcoded(reinterpret_cast<const XMLByte*>(str), length, "UTF-8");
            _length = transcoded.length();
            _text = transcoded.adopt();
        } else {
            xercesc::TranscodeToStr transcoded(str, "UTF-8");
            _length = transcoded.length();
            _text = reinterpret_cast<char*>(transcoded.adopt());
        }
    }

    // The transcoded, NUL-terminated text; null while nothing is held.
    const To* get() const { return _text; }
    operator const To*() const { return _text; }
    // Number of code units, without the terminating NUL.
    std::size_t length() const { return _length; }
    // A copy as a standard string (empty while nothing is held).
    std::basic_string<To> str() const { return _text ? std::basic_string<To>(_text, _length) : std::basic_string<To>(); }

private:
    void _Release()
    {
        if (_text) {
            xercesc::XMLPlatformUtils::fgMemoryManager->deallocate(_text);
            _text = nullptr;
            _length = 0;
        }
    }

    To* _text = nullptr;
    std::size_t _length = 0;
};

// UTF-8 text into Xerces' UTF-16 strings.
using XmlStr = XercesStr<char, XMLCh>;
// Xerces' UTF-16 strings (messages, names, values) into UTF-8.
using Utf8Str = XercesStr<XMLCh, char>;

} // namespace Orvane::CppUtils::Xerces
