/*
 * Produces random texts from OpenSSL's generator: Base64 tokens, optionally drawn again until they
 * hold both "+" and "/", and version 4 UUIDs.
 */
#include "RandomToken.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace Orvane::StandIn {

namespace {
std::vector<unsigned char> _RandomBytes(size_t count) {
    std::vector<unsigned char> bytes(count);
    // A generator failure throws instead of returning bytes the generator did not fill.
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        throw std::runtime_error("No random bytes available");
    }
    return bytes;
}
} // namespace

std::string RandomToken(size_t bytes, bool withReservedCharacters) {
    for (;;) {
        auto data = _RandomBytes(bytes);
        // Base64 needs 4 characters per 3 bytes, rounded up: 16 bytes give 4 * 6 = 24 characters,
        // padding included.
        std::string text(4 * ((bytes + 2) / 3), '\0');
        int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(), static_cast<int>(bytes));
        text.resize(length);
        // Without withReservedCharacters the first draw is returned; otherwise fresh bytes are
        // drawn until both characters appear.
        if (!withReservedCharacters ||
            (text.find('+') != std::string::npos && text.find('/') != std::string::npos)) {
            return text;
        }
    }
}

std::string RandomUuid() {
    auto b = _RandomBytes(16);
    // Sets the version nibble to 4 and the variant's top bits to 10, as random UUIDs in RFC 4122
    // require.
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    // Room for 32 hex digits, four hyphens and the terminator.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

} // namespace Orvane::StandIn
