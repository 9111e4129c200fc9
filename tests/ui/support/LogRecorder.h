#pragma once

#include <log4cplus/appender.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Orvane::Test {

// Records every log event of any logger (message, level and the thread that logged it) while it
// lives.
class LogRecorder {
public:
    struct Record {
        std::string message;
        int level = 0;
        std::thread::id thread;
    };

    LogRecorder();
    ~LogRecorder();

    // Records whose message starts with the text.
    std::vector<Record> Find(const std::string& prefix) const;
    std::vector<Record> All() const;
    // The thread that made the recorder (the GUI thread in window tests).
    std::thread::id GuiThread() const { return _guiThread; }

private:
    class Appender;
    struct Shared {
        mutable std::mutex mutex;
        std::vector<Record> records;
    };

    std::shared_ptr<Shared> _shared;
    log4cplus::SharedAppenderPtr _appender;
    std::thread::id _guiThread;
};

} // namespace Orvane::Test
