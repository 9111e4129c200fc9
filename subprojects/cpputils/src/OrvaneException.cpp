#include "CppUtils/OrvaneException.h"

#include <cerrno>
#include <cstring>

namespace Orvane::CppUtils {

OrvaneException::OrvaneException(const std::string& message) : std::runtime_error(message) {
    _info.max_load_factor(1.0f);
}

void OrvaneException::SetInfo(const std::string& key, const std::string& value) {
    _info[key] = value;
}

OrvaneException& OrvaneException::WithInfo(const std::string& key, const std::string& value) {
    SetInfo(key, value);
    return *this;
}

std::string OrvaneException::GetInfo(const std::string& key) const {
    auto it = _info.find(key);
    return it == _info.end() ? std::string() : it->second;
}

bool OrvaneException::GetInfo(const std::string& key, std::string& value) const {
    auto it = _info.find(key);
    if (it == _info.end()) {
        return false;
    }
    value = it->second;
    return true;
}

namespace {

std::string _SystemErrorText(int errorCode) {
    char buffer[256] = {};
    // The GNU and POSIX variants of strerror_r differ in what they return; both are handled.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char* text = strerror_r(errorCode, buffer, sizeof(buffer));
    return text ? std::string(text) : std::string();
#else
    if (strerror_r(errorCode, buffer, sizeof(buffer)) != 0) {
        return "Unknown error " + std::to_string(errorCode);
    }
    return buffer;
#endif
}

} // namespace

SystemErrorException::SystemErrorException(const std::string& message)
    : SystemErrorException(errno, message) {}

SystemErrorException::SystemErrorException(int errorCode, const std::string& message)
    : OrvaneException(message + ": " + _SystemErrorText(errorCode)) {}

} // namespace Orvane::CppUtils
