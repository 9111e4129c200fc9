#pragma once

#include <CppUtils/OrvaneException.h>

#include <string>

namespace Orvane::Mxf {

// Outcome classes of the MXF library. Each has one fixed human-readable label.
enum class ResultCode {
    FileOpen,          // "File open failure."
    FileRead,          // "File read failure."
    FileWrite,         // "File write failure."
    EndOfFile,         // "Unexpected end of file."
    NotMxf,            // "Not an MXF file."
    BadFormat,         // "Malformed MXF data."
    Unsupported,       // "Unsupported MXF content."
    FrameRange,        // "Frame number out of range."
    SmallBuffer,       // "Frame buffer too small."
    NotFound,          // "Requested item not found."
    InvalidParameter,  // "Invalid parameter."
    InvalidState,      // "Invalid object state."
    KeyMissing,        // "Encrypted essence: no decryption key."
    WrongKey,          // "Check value mismatch: wrong decryption key."
    HmacFailure,       // "HMAC authentication failure."
    CryptoFailure,     // "Cryptographic library failure."
};

// The label of a result code, e.g. "File open failure.".
const char* ResultLabel(ResultCode code);

// Every failure of the MXF library. what() is exactly the result's label, so callers can put it behind
// their own step text ("Opening source file failed.: File open failure."); the specifics travel as named
// details: "Detail" (what exactly went wrong) and, where a file is involved, "FilePath". A system call on
// a file that failed keeps its error number (GetErrorNumber) and its words in "Detail".
class MxfException : public CppUtils::OrvaneException {
public:
    explicit MxfException(ResultCode code);
    MxfException(ResultCode code, const std::string& detail);

    ResultCode Code() const { return _code; }
    const char* Label() const { return ResultLabel(_code); }
    // The detail text, or an empty text.
    std::string Detail() const { return GetInfo("Detail"); }

private:
    ResultCode _code;
};

} // namespace Orvane::Mxf
