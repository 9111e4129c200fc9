#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace Orvane::StandIn {

// The threads that serve a server's connections, one per connection. Finished threads are joined when
// the next connection starts; the others when the server stops.
template <class Handle>
class ConnectionThreads {
public:
    ~ConnectionThreads() { StopAll([](const Handle&) {}); }

    // Runs `serve` on a thread of its own; false (and nothing started) once StopAll has begun.
    bool Start(Handle handle, std::function<void()> serve) {
        _JoinFinished();
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard<std::mutex> lock(_mutex);
        if (_stopping) {
            return false;
        }
        Connection connection{handle, done, std::thread([serve = std::move(serve), done] {
                                  serve();
                                  done->store(true);
                              })};
        _connections.push_back(std::move(connection));
        return true;
    }

    // Calls `wake` on every open connection (so that blocked reads return), then waits for every thread.
    void StopAll(const std::function<void(const Handle&)>& wake) {
        std::list<Connection> connections;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stopping = true;
            for (auto& connection : _connections) {
                wake(connection.handle);
            }
            connections.swap(_connections);
        }
        for (auto& connection : connections) {
            connection.thread.join();
        }
    }

private:
    struct Connection {
        Handle handle;
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };

    void _JoinFinished() {
        std::list<Connection> finished;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            for (auto it = _connections.begin(); it != _connections.end();) {
                auto next = std::next(it);
                if (it->done->load()) {
                    finished.splice(finished.end(), _connections, it);
                }
                it = next;
            }
        }
        for (auto& connection : finished) {
            connection.thread.join();
        }
    }

    std::mutex _mutex;
    bool _stopping = false;
    std::list<Connection> _connections;
};

} // namespace Orvane::StandIn
