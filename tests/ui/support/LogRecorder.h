#pragma once

#include <log4cplus/appender.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Orvane::Test {

// Records every log event of any logger (message, level and the thread that logged it) while it
// lives. It can also hold the thread that logs a given message there until the test lets it go, to act
// while the program is at that point; nothing may then log on the GUI thread until the release, since
// every logger waits for the held one.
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
    // From now on the first thread other than the GUI thread that logs a message starting with the text
    // waits there until Release.
    void HoldAt(const std::string& prefix);
    bool Held() const;
    bool Released() const;
    void Release();
    // The thread that made the recorder (the GUI thread in window tests).
    std::thread::id GuiThread() const { return _guiThread; }

private:
    class Appender;
    struct Shared {
        mutable std::mutex mutex;
        std::vector<Record> records;
        std::condition_variable released;
        std::string holdPrefix;
        bool held = false;
        bool isReleased = false;
    };

    std::shared_ptr<Shared> _shared;
    log4cplus::SharedAppenderPtr _appender;
    std::thread::id _guiThread;
};

} // namespace Orvane::Test
