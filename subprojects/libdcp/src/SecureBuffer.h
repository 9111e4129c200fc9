/*
 * Holds key material in a fixed-size, zero-initialised byte vector that OPENSSL_cleanse overwrites
 * on destruction or on demand.
 */
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Orvane::LibDcp {

// A zero-filled byte buffer for key material, wiped when it goes.
class SecureBuffer {
public:
    explicit SecureBuffer(std::size_t size) : _bytes(size, 0) {}
    ~SecureBuffer() { Wipe(); }
    // Copying is deleted so that no second, unwiped copy of the key bytes can exist.
    SecureBuffer(const SecureBuffer&) = delete;
    SecureBuffer& operator=(const SecureBuffer&) = delete;

    std::uint8_t* Data() { return _bytes.data(); }
    const std::uint8_t* Data() const { return _bytes.data(); }
    std::size_t Size() const { return _bytes.size(); }
    void Wipe()
    {
        if (!_bytes.empty()) {
            OPENSSL_cleanse(_bytes.data(), _bytes.size());
        }
    }

private:
    std::vector<std::uint8_t> _bytes;
};

} // namespace Orvane::LibDcp
