#pragma once

#include <Mxf/FileIo.h>

#include <openssl/evp.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

// The SHA-1 of bytes handed over in order, computed on a thread of its own: whoever hands them over (a
// re-wrap reading its source) only copies them into a bounded buffer, and waits only when it is full.
// Destruction abandons the hashing and joins the thread.
class StreamSha1 : public Mxf::ByteSink {
public:
    StreamSha1();
    ~StreamSha1() override;
    StreamSha1(const StreamSha1&) = delete;
    StreamSha1& operator=(const StreamSha1&) = delete;

    void Take(const std::uint8_t* data, std::size_t size) override;
    // Waits until everything taken is hashed and gives the hash (Sha1Digest's form). Once only.
    std::string Finish();

private:
    void _Run();

    std::unique_ptr<std::uint8_t[]> _buffer;  // a ring of BUFFER_SIZE bytes
    std::mutex _mutex;
    std::condition_variable _changed;
    std::uint64_t _taken = 0;   // bytes copied into the ring
    std::uint64_t _hashed = 0;  // bytes the thread is done with
    bool _finishing = false;
    bool _abandoned = false;
    bool _ended = false;
    std::string _hash;
    std::string _failure;
    std::thread _thread;
};

} // namespace Orvane::LibLocker
