#pragma once

// Owning handles of OpenSSL objects, and memory BIOs to and from text, for the stand-in's certificate code.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace Orvane::StandIn {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// An empty memory BIO to write into.
inline BioPtr NewMemoryBio() { return BioPtr(BIO_new(BIO_s_mem()), &BIO_free); }

// A memory BIO that reads `text` (which must outlive it).
inline BioPtr MemoryBioReading(const std::string& text) {
    return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
}

// What was written into a memory BIO so far.
inline std::string MemoryBioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

} // namespace Orvane::StandIn
