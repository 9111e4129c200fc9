#pragma once

#include <openssl/rsa.h>

#include <memory>

namespace Orvane::CppUtils::OpenSsl {

struct RsaDeleter {
    void operator()(RSA* rsa) const { RSA_free(rsa); }
};

// Move-only owner of one RSA key.
using RsaPtr = std::unique_ptr<RSA, RsaDeleter>;

} // namespace Orvane::CppUtils::OpenSsl
