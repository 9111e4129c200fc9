/*
 * Turns a ResultCode into its fixed message and builds MxfException from it, so the message comes
 * from the code alone. Any detail goes into the info entry named Detail, and callers can add more
 * entries, such as FilePath, with SetInfo before rethrowing. A value outside the listed codes gets
 * the generic unknown-failure text.
 */
#include "Mxf/MxfException.h"

namespace Orvane::Mxf {

const char* ResultLabel(ResultCode code)
{
    switch (code) {
    case ResultCode::FileOpen: return "File open failure.";
    case ResultCode::FileRead: return "File read failure.";
    case ResultCode::FileWrite: return "File write failure.";
    case ResultCode::EndOfFile: return "Unexpected end of file.";
    case ResultCode::NotMxf: return "Not an MXF file.";
    case ResultCode::BadFormat: return "Malformed MXF data.";
    case ResultCode::Unsupported: return "Unsupported MXF content.";
    case ResultCode::FrameRange: return "Frame number out of range.";
    case ResultCode::SmallBuffer: return "Frame buffer too small.";
    case ResultCode::NotFound: return "Requested item not found.";
    case ResultCode::InvalidParameter: return "Invalid parameter.";
    case ResultCode::InvalidState: return "Invalid object state.";
    case ResultCode::KeyMissing: return "Encrypted essence: no decryption key.";
    case ResultCode::WrongKey: return "Check value mismatch: wrong decryption key.";
    case ResultCode::HmacFailure: return "HMAC authentication failure.";
    case ResultCode::CryptoFailure: return "Cryptographic library failure.";
    }
    return "Unknown failure.";
}

MxfException::MxfException(ResultCode code) : OrvaneException(ResultLabel(code)), _code(code) {}

MxfException::MxfException(ResultCode code, const std::string& detail)
    : OrvaneException(ResultLabel(code)), _code(code)
{
    SetInfo("Detail", detail);
}

} // namespace Orvane::Mxf
