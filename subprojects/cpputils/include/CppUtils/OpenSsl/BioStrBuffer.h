#pragma once

#include <openssl/bio.h>

#include <string>

namespace Orvane::CppUtils::OpenSsl {

// An OpenSSL memory BIO owned exclusively: a text source for the PEM readers, a sink for the writers.
class BioStrBuffer {
public:
    // Creates the BIO and writes `text` into it (without its NUL) when it is not null.
    explicit BioStrBuffer(const char* text = nullptr);
    ~BioStrBuffer();

    BioStrBuffer(const BioStrBuffer&) = delete;
    BioStrBuffer& operator=(const BioStrBuffer&) = delete;

    operator BIO*() const { return _bio; }
    // The BIO's current contents.
    std::string GetString() const;

private:
    BIO* _bio;
};

} // namespace Orvane::CppUtils::OpenSsl
