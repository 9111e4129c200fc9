#pragma once

#include <stdexcept>
#include <string>
#include <unordered_map>

namespace Orvane::CppUtils {

// Base of every failure the system's own code reports: a runtime error plus named details
// ("FilePath", "AssetId", ...) that callers add while the exception travels up.
class OrvaneException : public std::runtime_error {
public:
    explicit OrvaneException(const std::string& message);

    // Stores the value under the key, replacing any value already there.
    void SetInfo(const std::string& key, const std::string& value);
    // Same as SetInfo, returning the exception (as its base) so that calls chain before a throw.
    OrvaneException& WithInfo(const std::string& key, const std::string& value);
    // The value stored under the key, or an empty text when the key is absent.
    std::string GetInfo(const std::string& key) const;
    // Copies the value into `value` and returns true when the key is present; otherwise leaves it alone.
    bool GetInfo(const std::string& key, std::string& value) const;

    // The system's error number (errno) of the failed call behind this failure, kept as the detail
    // "ErrorNumber"; 0 when none is kept.
    void SetErrorNumber(int number);
    // Same as SetErrorNumber, returning the exception (as its base) so that calls chain before a throw.
    OrvaneException& WithErrorNumber(int number);
    int GetErrorNumber() const;

private:
    std::unordered_map<std::string, std::string> _info;
};

#define ORVANE_DECLARE_EXCEPTION(Name)                                    \
    class Name : public ::Orvane::CppUtils::OrvaneException {             \
    public:                                                               \
        explicit Name(const std::string& message) : OrvaneException(message) {} \
    }

ORVANE_DECLARE_EXCEPTION(IoErrorException);
ORVANE_DECLARE_EXCEPTION(NotFoundException);
ORVANE_DECLARE_EXCEPTION(OutOfRangeException);
ORVANE_DECLARE_EXCEPTION(NotSupportedException);
ORVANE_DECLARE_EXCEPTION(AlreadyExistsException);
ORVANE_DECLARE_EXCEPTION(NotImplementedException);
ORVANE_DECLARE_EXCEPTION(InvalidOperationException);
ORVANE_DECLARE_EXCEPTION(InvalidParameterException);

// An operating-system call failed; the message gets ": " and the system's error text appended, and the error
// number is kept (GetErrorNumber).
class SystemErrorException : public OrvaneException {
public:
    // Uses the current errno, read while the exception is constructed.
    explicit SystemErrorException(const std::string& message);
    SystemErrorException(int errorCode, const std::string& message);
};

} // namespace Orvane::CppUtils
