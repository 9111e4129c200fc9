#include "rewrap/StreamSha1.h"

#include <CppUtils/OpenSsl/OpenSslUtils.h>
#include <CppUtils/OrvaneException.h>

#include <algorithm>
#include <cstring>

namespace Orvane::LibLocker {

namespace {

constexpr std::size_t SHA1_SIZE = 20;
// Enough for several picture frames, so that neither side waits for the other's pace frame by frame.
constexpr std::size_t BUFFER_SIZE = 8 << 20;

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

StreamSha1::StreamSha1() : _buffer(new std::uint8_t[BUFFER_SIZE])
{
    _thread = std::thread([this] { _Run(); });
}

StreamSha1::~StreamSha1()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _abandoned = true;
    }
    _changed.notify_all();
    _thread.join();
}

void StreamSha1::Take(const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        std::size_t part = 0;
        std::size_t at = 0;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _changed.wait(lock, [this] { return _taken - _hashed < BUFFER_SIZE; });
            at = static_cast<std::size_t>(_taken % BUFFER_SIZE);
            const std::size_t room = BUFFER_SIZE - static_cast<std::size_t>(_taken - _hashed);
            part = std::min({size, room, BUFFER_SIZE - at});
        }
        // The thread reads only what is counted as taken: this part of the ring is ours until then.
        std::memcpy(_buffer.get() + at, data, part);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _taken += part;
        }
        _changed.notify_all();
        data += part;
        size -= part;
    }
}

std::string StreamSha1::Finish()
{
    std::unique_lock<std::mutex> lock(_mutex);
    _finishing = true;
    _changed.notify_all();
    _changed.wait(lock, [this] { return _ended; });
    if (!_failure.empty()) {
        throw CppUtils::OrvaneException(_failure);
    }
    return _hash;
}

void StreamSha1::_Run()
{
    std::unique_ptr<Sha1Digest> digest;
    std::string failure;
    try {
        digest = std::make_unique<Sha1Digest>();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _changed.wait(lock, [this] { return _abandoned || _taken > _hashed || _finishing; });
        if (_abandoned) {
            return;
        }
        if (_taken == _hashed) {
            break; // finishing, and everything is hashed
        }
        const std::size_t at = static_cast<std::size_t>(_hashed % BUFFER_SIZE);
        const std::size_t part = std::min(static_cast<std::size_t>(_taken - _hashed), BUFFER_SIZE - at);
        lock.unlock();
        // After a failure the bytes are still taken off the ring, so that Take never waits for ever.
        if (failure.empty()) {
            try {
                digest->Update(_buffer.get() + at, part);
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }
        lock.lock();
        _hashed += part;
        _changed.notify_all();
    }
    lock.unlock();
    std::string hash;
    if (failure.empty()) {
        try {
            hash = digest->Finish();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    lock.lock();
    _hash = hash;
    _failure = failure;
    _ended = true;
    _changed.notify_all();
}

} // namespace Orvane::LibLocker
