/*
 * Wraps the OpenSSL EVP SHA-1 digest so that any library failure throws and the result comes out
 * in Base64. StreamSha1 feeds that digest from a byte sink. It keeps the first failure instead of
 * throwing into the sender and raises it only from Finish.
 */
#include "rewrap/StreamSha1.h"

#include <CppUtils/OpenSsl/OpenSslUtils.h>
#include <CppUtils/OrvaneException.h>

namespace Orvane::LibLocker {

namespace {

// A SHA-1 digest is 20 bytes; Finish refuses a result of any other length.
constexpr std::size_t SHA1_SIZE = 20;

} // namespace

Sha1Digest::Sha1Digest() : _context(EVP_MD_CTX_new())
{
    if (!_context || EVP_DigestInit_ex(_context.get(), EVP_sha1(), nullptr) != 1) {
        throw CppUtils::OrvaneException("Computing SHA1 hash failed");
    }
}

void Sha1Digest::Update(const void* data, std::size_t size)
{
    if (EVP_DigestUpdate(_context.get(), data, size) != 1) {
        throw CppUtils::OrvaneException("Computing SHA1 hash failed");
    }
}

std::string Sha1Digest::Finish()
{
    unsigned char digest[SHA1_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(_context.get(), digest, &length) != 1 || length != SHA1_SIZE) {
        throw CppUtils::OrvaneException("Computing SHA1 hash failed");
    }
    return CppUtils::OpenSsl::OpenSslUtils::Base64Encode(digest, SHA1_SIZE, false);
}

void StreamSha1::Take(const std::uint8_t* data, std::size_t size)
{
    // After the first failure the digest is unusable, so later bytes are ignored.
    if (!_failure.empty()) {
        return;
    }
    try {
        _digest.Update(data, size);
    } catch (const std::exception& e) {
        // Only the message is kept; Finish rethrows it as an OrvaneException.
        _failure = e.what();
    }
}

std::string StreamSha1::Finish()
{
    if (!_failure.empty()) {
        throw CppUtils::OrvaneException(_failure);
    }
    return _digest.Finish();
}

} // namespace Orvane::LibLocker
