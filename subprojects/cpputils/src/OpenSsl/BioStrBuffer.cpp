/*
 * Wraps an OpenSSL memory BIO that starts out holding a copy of a given text, and returns the
 * BIO's current contents as a string; the destructor frees the BIO.
 */
#include <CppUtils/OpenSsl/BioStrBuffer.h>

#include <CppUtils/OpenSsl/OpenSslException.h>

#include <cstring>

namespace Orvane::CppUtils::OpenSsl {

BioStrBuffer::BioStrBuffer(const char* text) : _bio(BIO_new(BIO_s_mem()))
{
    if (!_bio)
        throw OpenSslException("Creating memory BIO failed");
    // A null or empty text leaves the BIO empty. On a failed write the BIO is freed here, because
    // the destructor does not run when the constructor throws.
    if (text) {
        const std::size_t length = std::strlen(text);
        if (length > 0 && BIO_write(_bio, text, static_cast<int>(length)) != static_cast<int>(length)) {
            BIO_vfree(_bio);
            throw OpenSslException("Writing to memory BIO failed");
        }
    }
}

BioStrBuffer::~BioStrBuffer()
{
    BIO_vfree(_bio);
}

std::string BioStrBuffer::GetString() const
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(_bio, &data);
    // An empty BIO gives an empty string. Because the length is passed, embedded NUL bytes are
    // kept.
    if (length <= 0 || !data)
        return std::string();
    return std::string(data, static_cast<std::size_t>(length));
}

} // namespace Orvane::CppUtils::OpenSsl
