#pragma once

#include <openssl/x509.h>

#include <memory>

namespace Orvane::CppUtils::OpenSsl {

struct X509Deleter {
    void operator()(X509* x509) const { X509_free(x509); }
};

// Move-only owner of one certificate; release() hands it over (e.g. to a shared_ptr with X509Deleter).
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

} // namespace Orvane::CppUtils::OpenSsl
