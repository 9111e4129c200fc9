#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Orvane::StandIn {

// Set once when the program shuts down; waits end early when it is set.
class StopSignal {
public:
    void Set() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stopped = true;
        }
        _changed.notify_all();
    }

    bool IsSet() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _stopped;
    }

    // Waits for the duration or until stopped; returns true when stopped.
    bool WaitFor(std::chrono::milliseconds duration) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, duration, [this] { return _stopped; });
    }

    void Wait() {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [this] { return _stopped; });
    }

private:
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    bool _stopped = false;
};

} // namespace Orvane::StandIn
