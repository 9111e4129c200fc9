/*
 * Encrypts short text values with AES-128 in CBC mode under the key and initialisation vector
 * given at construction, and turns them back, keeping the cipher text as Base64. EvpCrypto
 * forwards each call to its Impl, which holds the 16 key bytes and 16 IV bytes copied at
 * construction. Impl builds a fresh OpenSSL cipher context for each call, and _ContextDeleter
 * frees it on every exit. Both directions work in one 1,024-byte stack buffer that the size limits
 * keep big enough. A failure is logged and returns an empty string; only a short key or IV throws,
 * at construction.
 */
#include <LibLocker/EvpCrypto.h>

#include <CppUtils/OpenSsl/OpenSslUtils.h>
#include <CppUtils/OrvaneException.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <vector>

namespace Orvane::LibLocker {

const char* const EvpCrypto::DEFAULT_KEY = "7C54E0B1A6D39F2807E1C5B4D8A0263F";
const char* const EvpCrypto::DEFAULT_IV = "B09A1D73E5C26F48A1D0B73C9E5F2A61";

namespace {

const std::size_t _BLOCK_SIZE = 16;
const std::size_t _KEY_SIZE = 16;
// Cipher output plus one zero byte must fit this buffer.
const std::size_t _WORKING_BUFFER_SIZE = 1024;
// With padding, up to 1,007 plain bytes encrypt to at most 1,008 bytes. Decrypting 1,008 bytes may
// write up to 1,008 + 16 = 1,024 bytes during the update, which is the whole buffer.
const std::size_t _MAX_CIPHER_SIZE = _WORKING_BUFFER_SIZE - _BLOCK_SIZE; // 1,008

struct _ContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

} // namespace

// Padding always adds 1 to 16 bytes, so 1,007 plain bytes become 1,008 and stay within the limit,
// while 1,008 plain bytes would become 1,024 and would not.
const std::size_t EvpCrypto::MAX_PLAIN_SIZE = _MAX_CIPHER_SIZE - 1; // 1,007

class EvpCrypto::Impl {
public:
    Impl(const std::string& key, const std::string& iv)
        : _logger(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("EvpUtils")))
    {
        // Only the first 16 characters of each are copied, so a 32-character key contributes just
        // its first 16.
        if (key.size() < _KEY_SIZE || iv.size() < _KEY_SIZE)
            throw CppUtils::InvalidParameterException(
                "The stored-token key and initialisation vector must each hold at least 16 characters");
        // Ciphers, digests and the OpenSSL configuration are set up before any context is made.
        OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
        // The characters themselves are the key bytes; the hexadecimal digits are not decoded.
        std::memcpy(_key.data(), key.data(), _KEY_SIZE);
        std::memcpy(_iv.data(), iv.data(), _KEY_SIZE);
    }

    std::string GetEncryptedValue(const std::string& plain) const
    {
        // Refused before any OpenSSL call, so the buffer below cannot overflow; the caller sees
        // only the empty result.
        if (plain.size() > MAX_PLAIN_SIZE) {
            LOG4CPLUS_ERROR(_logger, "Value too long to encrypt: " << plain.size() << " bytes, at most "
                                                                   << MAX_PLAIN_SIZE);
            return std::string();
        }
        std::unique_ptr<EVP_CIPHER_CTX, _ContextDeleter> context(EVP_CIPHER_CTX_new());
        if (!context) {
            LOG4CPLUS_ERROR(_logger, "Failed to initialize EVP context");
            return std::string();
        }
        // Padding stays at OpenSSL's default, so even an empty value encrypts to one full 16-byte
        // block and never yields an empty result.
        if (EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, _key.data(), _iv.data()) != 1) {
            LOG4CPLUS_ERROR(_logger, "Failed to initialize encryption process");
            return std::string();
        }
        std::array<unsigned char, _WORKING_BUFFER_SIZE> buffer{};
        int written = 0;
        if (EVP_EncryptUpdate(context.get(), buffer.data(), &written,
                              reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1) {
            LOG4CPLUS_ERROR(_logger, "Failed to encrypt the content");
            return std::string();
        }
        int finalWritten = 0;
        // Writes the final padded block after the update's bytes. For example, 20 plain bytes give
        // 16 bytes from the update and 16 here, 32 in all.
        if (EVP_EncryptFinal_ex(context.get(), buffer.data() + written, &finalWritten) != 1) {
            LOG4CPLUS_ERROR(_logger, "Failed to finalize the encryption");
            return std::string();
        }
        return CppUtils::OpenSsl::OpenSslUtils::Base64Encode(buffer.data(), static_cast<std::size_t>(written + finalWritten),
                                                             false);
    }

    std::string GetDecryptedValue(const std::string& text) const
    {
        std::vector<unsigned char> cipherText;
        try {
            cipherText = CppUtils::OpenSsl::OpenSslUtils::Base64Decode(text, false);
        } catch (const std::exception&) {
            LOG4CPLUS_ERROR(_logger, "Failed to decode the stored value: not a Base64 text");
            return std::string();
        }
        // Checked on the decoded bytes: anything above 1,008 cannot have come from
        // GetEncryptedValue and would not fit the buffer.
        if (cipherText.size() > _MAX_CIPHER_SIZE) {
            LOG4CPLUS_ERROR(_logger, "Stored value too long to decrypt: " << cipherText.size() << " bytes, at most "
                                                                          << _MAX_CIPHER_SIZE);
            return std::string();
        }
        std::unique_ptr<EVP_CIPHER_CTX, _ContextDeleter> context(EVP_CIPHER_CTX_new());
        if (!context) {
            LOG4CPLUS_ERROR(_logger, "Failed to initialize EVP context");
            return std::string();
        }
        if (EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, _key.data(), _iv.data()) != 1) {
            LOG4CPLUS_ERROR(_logger, "Failed to initialize decryption process");
            return std::string();
        }
        std::array<unsigned char, _WORKING_BUFFER_SIZE> buffer{};
        int written = 0;
        if (EVP_DecryptUpdate(context.get(), buffer.data(), &written,
                              cipherText.data(), static_cast<int>(cipherText.size())) != 1) {
            LOG4CPLUS_ERROR(_logger, "Failed to decrypt the content");
            return std::string();
        }
        int finalWritten = 0;
        // Fails when the padding does not check out, as with another key or altered text. That
        // input also yields the empty string, so a caller cannot tell it from a stored empty
        // value.
        if (EVP_DecryptFinal_ex(context.get(), buffer.data() + written, &finalWritten) != 1) {
            LOG4CPLUS_ERROR(_logger, "Failed to finalize the decryption");
            return std::string();
        }
        const std::size_t length = static_cast<std::size_t>(written + finalWritten);
        // The zero byte after the plain text turns the buffer into a C string, so the result ends
        // at the first zero byte and a value holding one comes back shortened.
        buffer[length] = 0;
        return std::string(reinterpret_cast<const char*>(buffer.data()));
    }

private:
    log4cplus::Logger _logger;
    std::array<unsigned char, _KEY_SIZE> _key{};
    std::array<unsigned char, _KEY_SIZE> _iv{};
};

EvpCrypto::EvpCrypto(const std::string& key, const std::string& iv) : _impl(std::make_unique<Impl>(key, iv)) {}

EvpCrypto::~EvpCrypto() = default;

std::string EvpCrypto::GetEncryptedValue(const std::string& plain) const
{
    return _impl->GetEncryptedValue(plain);
}

std::string EvpCrypto::GetDecryptedValue(const std::string& text) const
{
    return _impl->GetDecryptedValue(text);
}

} // namespace Orvane::LibLocker
