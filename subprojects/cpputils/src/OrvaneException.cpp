/*
 * Provides an exception derived from std::runtime_error that carries a map of string key/value
 * details alongside its message. The error number is stored in the same map as decimal text under
 * the "ErrorNumber" key and parsed back on demand. SystemErrorException builds its message by
 * appending the system's text for an error code, either one that is given or the current errno,
 * and records that code as the error number.
 */
#include "CppUtils/OrvaneException.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Orvane::CppUtils {

namespace {

const char* const ERROR_NUMBER = "ErrorNumber";

} // namespace

OrvaneException::OrvaneException(const std::string& message) : std::runtime_error(message) {
    _info.max_load_factor(1.0f);
}

void OrvaneException::SetInfo(const std::string& key, const std::string& value) {
    // operator[] overwrites an existing key, so the last value set wins.
    _info[key] = value;
}

OrvaneException& OrvaneException::WithInfo(const std::string& key, const std::string& value) {
    SetInfo(key, value);
    return *this;
}

std::string OrvaneException::GetInfo(const std::string& key) const {
    auto it = _info.find(key);
    // A missing key and a stored empty value both give an empty string; the two-argument overload
    // tells them apart.
    return it == _info.end() ? std::string() : it->second;
}

bool OrvaneException::GetInfo(const std::string& key, std::string& value) const {
    auto it = _info.find(key);
    if (it == _info.end()) {
        // value is left unchanged when the key is absent.
        return false;
    }
    value = it->second;
    return true;
}

void OrvaneException::SetErrorNumber(int number) {
    SetInfo(ERROR_NUMBER, std::to_string(number));
}

OrvaneException& OrvaneException::WithErrorNumber(int number) {
    SetErrorNumber(number);
    return *this;
}

int OrvaneException::GetErrorNumber() const {
    std::string text;
    if (!GetInfo(ERROR_NUMBER, text)) {
        return 0;
    }
    char* end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 10);
    // The whole text must parse: "42" gives 42, while "4x", an empty text or a missing key all
    // give 0.
    return end != text.c_str() && *end == '\0' ? static_cast<int>(number) : 0;
}

namespace {

std::string _SystemErrorText(int errorCode) {
    // Zero-initialised so the buffer stays NUL-terminated whichever variant fills it.
    char buffer[256] = {};
    // The GNU and POSIX variants of strerror_r differ in what they return; both are handled.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char* text = strerror_r(errorCode, buffer, sizeof(buffer));
    // The GNU variant may return a pointer to a static string instead of writing into buffer.
    return text ? std::string(text) : std::string();
#else
    if (strerror_r(errorCode, buffer, sizeof(buffer)) != 0) {
        // The POSIX variant returns nonzero for an unknown code or a buffer that is too small.
        return "Unknown error " + std::to_string(errorCode);
    }
    return buffer;
#endif
}

} // namespace

// errno is read when the object is constructed, so it must be created before any other call can
// change errno.
SystemErrorException::SystemErrorException(const std::string& message)
    : SystemErrorException(errno, message) {}

SystemErrorException::SystemErrorException(int errorCode, const std::string& message)
    : OrvaneException(message + ": " + _SystemErrorText(errorCode)) {
    SetErrorNumber(errorCode);
}

} // namespace Orvane::CppUtils
