#pragma once

#include <exception>
#include <string>

// A failed UDT call: the library's error code and a message.
class UdtException : public std::exception {
public:
    // Error code of a stalled flush (the library's CUDTException::ETIMEOUT).
    static const int FLUSH_TIMEOUT_CODE = 6003;

    // text + ": " + the library's last error message; code = the library's last error code.
    explicit UdtException(const std::string& text);
    UdtException(int code, const std::string& message) : _code(code), _message(message) {}

    int Code() const { return _code; }
    const char* what() const noexcept override { return _message.c_str(); }

private:
    int _code;
    std::string _message;
};
