#pragma once

#include <Mxf/FileIo.h>

#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <string>

namespace Orvane::LibLocker {

// An SHA-1 fed piece by piece, given as the PKLs carry hashes (Base64 of the digest, 28 characters).
class Sha1Digest {
public:
    Sha1Digest();
    void Update(const void* data, std::size_t size);
    // The hash of everything given so far; the digest is done with after it.
    std::string Finish();

private:
    struct _Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, _Free> _context;
};

// The SHA-1 of bytes handed over in order (a re-wrap reading its source), hashed at once on the thread that
// hands them over, while they are still in that core's cache. A failure of the digest does not fail the
// handing over: Finish throws it.
class StreamSha1 : public Mxf::ByteSink {
public:
    void Take(const std::uint8_t* data, std::size_t size) override;
    // The hash of everything taken (Sha1Digest's form). Once only.
    std::string Finish();

private:
    Sha1Digest _digest;
    std::string _failure;
};

} // namespace Orvane::LibLocker
