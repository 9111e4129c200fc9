/*
 * Keeps a status callback and a timing setting for DCP encryption in a private implementation
 * object. The setters store them there, and the object is created with the encrypter and destroyed
 * with it.
 */
#include <LibLocker/DcpEncrypter.h>

namespace Orvane::LibLocker {

DcpEncrypter::EncryptionStoppedException::EncryptionStoppedException() : OrvaneException("DCP Encryption stopped") {}

// The fields live here so the public header does not need their types. Each setter replaces the
// value it holds.
class DcpEncrypter::Impl {
public:
    StatusFunction statusFunction;
    Timing timing;
};

DcpEncrypter::DcpEncrypter() : _impl(std::make_unique<Impl>()) {}

DcpEncrypter::~DcpEncrypter() = default;

void DcpEncrypter::SetStatusFunction(StatusFunction statusFunction)
{
    _impl->statusFunction = std::move(statusFunction);
}

void DcpEncrypter::SetTiming(const Timing& timing)
{
    _impl->timing = timing;
}

void DcpEncrypter::Encrypt(const std::string&, const std::string&, DralikClient&, std::map<CppUtils::Uuid, CppUtils::Uuid>&)
{
    throw CppUtils::NotImplementedException("DcpEncrypter::Encrypt is not available yet");
}

} // namespace Orvane::LibLocker
