/*
 * Keeps a status callback for DCP verification in a private implementation object. It also defines
 * the exceptions verification reports: a standard mismatch in the AssetMap, an asset size mismatch
 * in the PKL, a failed integrity check, and a stopped run.
 */
#include <LibLocker/DcpVerifier.h>

namespace Orvane::LibLocker {

// Each exception carries a fixed message and takes no arguments, so callers tell failures apart by
// type.
DcpVerifier::DcpStandardMismatchException::DcpStandardMismatchException()
    : OrvaneException("DCP standard in AssetMap mismatched")
{
}

DcpVerifier::SizeMismatchException::SizeMismatchException() : OrvaneException("Asset size in PKL mismatched") {}

DcpVerifier::IntegrityFailureException::IntegrityFailureException() : OrvaneException("Integrity verification failed")
{
}

DcpVerifier::VerificationStoppedException::VerificationStoppedException() : OrvaneException("DCP Verification stopped")
{
}

// SetStatusFunction moves the callback into this holder, replacing any earlier one.
class DcpVerifier::Impl {
public:
    StatusFunction statusFunction;
};

DcpVerifier::DcpVerifier() : _impl(std::make_unique<Impl>()) {}

DcpVerifier::~DcpVerifier() = default;

void DcpVerifier::SetStatusFunction(StatusFunction statusFunction)
{
    _impl->statusFunction = std::move(statusFunction);
}

void DcpVerifier::Verify(const std::string&, unsigned int)
{
    throw CppUtils::NotImplementedException("DcpVerifier::Verify is not available yet");
}

} // namespace Orvane::LibLocker
