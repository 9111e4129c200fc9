#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace Orvane::LibLocker {

// At-rest cipher of the stored refresh token: AES-128-CBC (PKCS#7 padding) with a fixed key and
// IV, as one line of Base64. Failures are logged and give an empty result; nothing is thrown.
class EvpCrypto {
public:
    // The built-in key and IV texts; the first 16 characters of each are used as bytes.
    static const char* const DEFAULT_KEY;
    static const char* const DEFAULT_IV;
    // Largest plain value that fits the working buffer (its ciphertext is 1,008 bytes).
    static const std::size_t MAX_PLAIN_SIZE;

    // Key and IV come from the caller's settings; each must hold at least 16 characters
    // (CppUtils::InvalidParameterException otherwise).
    explicit EvpCrypto(const std::string& key = DEFAULT_KEY, const std::string& iv = DEFAULT_IV);
    ~EvpCrypto();
    EvpCrypto(const EvpCrypto&) = delete;
    EvpCrypto& operator=(const EvpCrypto&) = delete;

    std::string GetEncryptedValue(const std::string& plain) const;
    // The plain value up to its first zero byte, or an empty text on failure.
    std::string GetDecryptedValue(const std::string& text) const;

private:
    class Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace Orvane::LibLocker
