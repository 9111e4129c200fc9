/*
 * Encodes Base64 through an OpenSSL BIO chain and decodes it strictly through EVP_DecodeBlock.
 * Encoding writes the input in int-sized pieces into a base64 filter pushed onto a memory BIO,
 * flushes, and copies the memory BIO's contents. Decoding first validates the text and strips
 * whitespace in _CompactBase64, then decodes whole four-symbol groups and trims the bytes produced
 * by padding. The buffer overloads call the string and vector versions and truncate to the
 * caller's size.
 */
#include <CppUtils/OpenSsl/OpenSslUtils.h>

#include <CppUtils/Assertion.h>
#include <CppUtils/OpenSsl/OpenSslException.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace Orvane::CppUtils::OpenSsl {

namespace {

// Larger inputs go through the BIO calls (which take an int) in pieces.
const std::size_t MAX_BIO_CHUNK = 1u << 30;

struct _BioChainDeleter {
    // BIO_free_all frees the whole chain from the filter downward, so once pushed, the memory BIO
    // needs no separate free.
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using _BioChain = std::unique_ptr<BIO, _BioChainDeleter>;

// A Base64 encoding filter on top of a memory BIO that collects its output.
_BioChain _MakeBase64Chain(bool withLineBreaks)
{
    BIO* memory = BIO_new(BIO_s_mem());
    if (!memory)
        throw OpenSslException("Creating memory BIO failed");
    BIO* base64 = BIO_new(BIO_f_base64());
    if (!base64) {
        // The memory BIO is not yet in a chain, so it is freed on its own.
        BIO_free(memory);
        throw OpenSslException("Creating Base64 filter failed");
    }
    if (!withLineBreaks)
        BIO_set_flags(base64, BIO_FLAGS_BASE64_NO_NL);
    // BIO_push returns the filter as the head of the chain; writes pass through the filter and
    // land in the memory BIO below it.
    return _BioChain(BIO_push(base64, memory));
}

bool _IsBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool _IsWhitespace(char c)
{
    return c == '\n' || c == '\r' || c == ' ' || c == '\t';
}

// Checks that the text is complete, padded Base64 and returns its symbols and padding without
// whitespace. Text with line breaks may hold whitespace anywhere (as XML base64Binary does); a
// one-line text may only end in a line break.
std::string _CompactBase64(const char* text, std::size_t length, bool withLineBreaks)
{
    std::size_t end = length;
    if (!withLineBreaks) {
        // In one-line mode only trailing CR and LF are trimmed, so "QQ==\n" is accepted but
        // "QQ\n==" is not.
        while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r'))
            --end;
    }
    std::string compact;
    compact.reserve(end);
    std::size_t padding = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const char c = text[i];
        if (withLineBreaks && _IsWhitespace(c))
            continue;
        if (c == '=')
            ++padding;
        else if (!_IsBase64Char(c) || padding > 0)
            throw InvalidParameterException("Invalid Base64 text");
        compact += c;
    }
    // Examples: "QQ==" passes, "QQ=" fails the multiple-of-four test, and "Q===" has three padding
    // symbols and fails.
    if (compact.size() % 4 != 0 || padding > 2)
        throw InvalidParameterException("Invalid Base64 text");
    return compact;
}

// Decodes checked, compact Base64 (whole groups of four, padding only at the end).
std::vector<unsigned char> _DecodeCompact(const std::string& compact)
{
    std::vector<unsigned char> data;
    if (compact.empty())
        return data;
    // EVP_DecodeBlock takes an int length.
    if (compact.size() > static_cast<std::size_t>(INT_MAX))
        throw InvalidParameterException("Base64 text too long");
    // Every four symbols give three bytes, padding included; for example "QUJD" gives 3 bytes.
    data.resize(compact.size() / 4 * 3);
    const int decoded = EVP_DecodeBlock(data.data(), reinterpret_cast<const unsigned char*>(compact.data()),
                                        static_cast<int>(compact.size()));
    // EVP_DecodeBlock returns -1 on bad input; otherwise it reports the full three bytes per
    // group.
    if (decoded < 0 || static_cast<std::size_t>(decoded) != data.size())
        throw InvalidParameterException("Invalid Base64 text");
    // The block decoder turns padding into zero bytes; they are not part of the data.
    const std::size_t padding = static_cast<std::size_t>(std::count(compact.end() - 2, compact.end(), '='));
    data.resize(data.size() - padding);
    return data;
}

std::string _Encode(const unsigned char* data, std::size_t length, bool withLineBreaks)
{
    ORVANE_ASSERT(data != NULL || length == 0);
    // The thread's error queue is cleared so that an OpenSslException thrown below reports an
    // error from these calls, not an older one.
    ERR_clear_error();
    _BioChain chain = _MakeBase64Chain(withLineBreaks);
    std::size_t offset = 0;
    while (offset < length) {
        // BIO_write takes an int, so pieces are limited to MAX_BIO_CHUNK bytes.
        const int piece = static_cast<int>(std::min(length - offset, MAX_BIO_CHUNK));
        if (BIO_write(chain.get(), data + offset, piece) != piece)
            throw OpenSslException("Base64 encoding failed");
        offset += static_cast<std::size_t>(piece);
    }
    // The flush makes the filter write out its last partial group with padding.
    if (BIO_flush(chain.get()) != 1)
        throw OpenSslException("Base64 encoding failed");

    char* encoded = nullptr;
    // The output is read from the memory BIO under the filter. Empty input gives length 0 and
    // therefore an empty string.
    const long encodedLength = BIO_get_mem_data(BIO_next(chain.get()), &encoded);
    if (encodedLength <= 0 || !encoded)
        return std::string();
    return std::string(encoded, static_cast<std::size_t>(encodedLength));
}

} // namespace

std::string OpenSslUtils::Base64Encode(const unsigned char* data, std::size_t length, bool withLineBreaks)
{
    return _Encode(data, length, withLineBreaks);
}

std::size_t OpenSslUtils::Base64Encode(const unsigned char* data, std::size_t length, char* base64Data,
                                       std::size_t base64DataSize, bool withLineBreaks)
{
    ORVANE_ASSERT(base64DataSize > 0);
    ORVANE_ASSERT(base64Data != NULL);
    const std::string encoded = _Encode(data, length, withLineBreaks);
    // The output is truncated to leave room for the NUL, possibly in the middle of a group. With a
    // 4-byte buffer, "QUJD" becomes "QUJ" and 3 is returned.
    const std::size_t copied = std::min(encoded.size(), base64DataSize - 1);
    std::memcpy(base64Data, encoded.data(), copied);
    base64Data[copied] = '\0';
    return copied;
}

std::vector<unsigned char> OpenSslUtils::Base64Decode(const char* base64Data, std::size_t length, bool withLineBreaks)
{
    ORVANE_ASSERT(base64Data != NULL || length == 0);
    return _DecodeCompact(_CompactBase64(base64Data, length, withLineBreaks));
}

std::vector<unsigned char> OpenSslUtils::Base64Decode(const std::string& base64Data, bool withLineBreaks)
{
    return Base64Decode(base64Data.data(), base64Data.size(), withLineBreaks);
}

std::size_t OpenSslUtils::Base64Decode(const char* base64Data, std::size_t length, unsigned char* data,
                                       std::size_t dataSize, bool withLineBreaks)
{
    ORVANE_ASSERT(dataSize > 0);
    ORVANE_ASSERT(data != NULL);
    const std::vector<unsigned char> decoded = Base64Decode(base64Data, length, withLineBreaks);
    // Decoded bytes beyond dataSize are dropped without an error. The return value is the number
    // of bytes written, and no NUL is added.
    const std::size_t copied = std::min(decoded.size(), dataSize);
    if (copied > 0)
        std::memcpy(data, decoded.data(), copied);
    return copied;
}

} // namespace Orvane::CppUtils::OpenSsl
