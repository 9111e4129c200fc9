#pragma once

#include <CppUtils/Uuid.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Orvane::LibLocker {

// The SHA-1 of a finished file (Utils::GetSha1HashString) computed on a thread of its own while the caller
// goes on with other work. The progress values the hashing reports are kept, in order, for the caller to
// pass on from its own thread. Destruction abandons the hashing and joins the thread.
class BackgroundSha1 {
public:
    BackgroundSha1(const std::string& path, const CppUtils::Uuid& assetId);
    ~BackgroundSha1();
    BackgroundSha1(const BackgroundSha1&) = delete;
    BackgroundSha1& operator=(const BackgroundSha1&) = delete;

    // Moves the progress values (percent) reported since the last call into `values`, waiting for at least
    // one, or for the end, when `wait` is set. True once the hashing has ended and every value was taken.
    bool TakeProgress(std::vector<float>& values, bool wait);
    // After TakeProgress returned true: the Base64 hash, or the hashing's failure thrown again.
    std::string Result();

private:
    struct _Abandoned {};

    void _Run(const std::string& path, const CppUtils::Uuid& assetId);

    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<float> _progress;
    bool _ended = false;
    bool _abandoned = false;
    std::string _hash;
    std::exception_ptr _failure;
    std::thread _thread;
};

} // namespace Orvane::LibLocker
