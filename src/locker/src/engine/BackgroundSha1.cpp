/*
 * Runs one SHA-1 computation on a worker thread started in the constructor. One mutex guards the
 * progress queue, the end flag, the result and the abandon flag that the worker shares with the
 * owner. The owner drains progress with TakeProgress until it returns true, then calls Result. The
 * destructor sets the abandon flag, so the worker's next progress callback throws and the worker
 * ends there before the join.
 */
#include "engine/BackgroundSha1.h"

#include <LibLocker/Utils.h>

namespace Orvane::LibLocker {

BackgroundSha1::BackgroundSha1(const std::string& path, const CppUtils::Uuid& assetId)
{
    _thread = std::thread([this, path, assetId] { _Run(path, assetId); });
}

BackgroundSha1::~BackgroundSha1()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _abandoned = true;
    }
    _thread.join();
}

void BackgroundSha1::_Run(const std::string& path, const CppUtils::Uuid& assetId)
{
    std::string hash;
    std::exception_ptr failure;
    try {
        hash = Utils::GetSha1HashString(path, assetId, [this](const CppUtils::Uuid&, float percent) {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_abandoned) {
                // This is caught below and dropped, so an abandoned run ends with an empty hash
                // and no failure.
                throw _Abandoned();
            }
            _progress.push_back(percent);
            _changed.notify_all();
        });
    } catch (const _Abandoned&) {
    } catch (...) {
        failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _hash = hash;
    _failure = failure;
    _ended = true;
    _changed.notify_all();
}

bool BackgroundSha1::TakeProgress(std::vector<float>& values, bool wait)
{
    std::unique_lock<std::mutex> lock(_mutex);
    if (wait) {
        _changed.wait(lock, [this] { return _ended || !_progress.empty(); });
    }
    values.insert(values.end(), _progress.begin(), _progress.end());
    _progress.clear();
    return _ended;
}

std::string BackgroundSha1::Result()
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_failure) {
        std::rethrow_exception(_failure);
    }
    return _hash;
}

} // namespace Orvane::LibLocker
