/*
 * An appender on the root logger copies every event into the Shared state under its mutex. The
 * recorder and the appender both hold that state through shared_ptr. HoldAt sets a prefix, and the
 * first non-GUI thread that logs a matching message blocks inside append until Release sets
 * isReleased and wakes it.
 */
#include "LogRecorder.h"

#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

namespace Orvane::Test {

class LogRecorder::Appender : public log4cplus::Appender {
public:
    Appender(std::shared_ptr<Shared> shared, std::thread::id guiThread)
        : _shared(std::move(shared))
        , _guiThread(guiThread)
    {
        setName(LOG4CPLUS_TEXT("test-recorder"));
    }
    ~Appender() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        std::unique_lock<std::mutex> lock(_shared->mutex);
        _shared->records.push_back(Record{event.getMessage(), event.getLogLevel(), std::this_thread::get_id()});
        // No hold is set, a thread has already been held once, this is the GUI thread, or the
        // message does not start with the prefix: the event is only recorded. Only the first
        // matching thread is ever held.
        if (_shared->holdPrefix.empty() || _shared->held || std::this_thread::get_id() == _guiThread ||
            event.getMessage().rfind(_shared->holdPrefix, 0) != 0)
            return;
        _shared->held = true;
        // The wait gives up the mutex while blocked, and the predicate guards against spurious
        // wake-ups. Release is never undone, so a hold set after Release returns at once.
        _shared->released.wait(lock, [this]() { return _shared->isReleased; });
    }

private:
    std::shared_ptr<Shared> _shared;
    std::thread::id _guiThread;
};

// The constructing thread's id is given to the appender as the GUI thread, the one that is never
// held.
LogRecorder::LogRecorder()
    : _shared(std::make_shared<Shared>())
    , _appender(new Appender(_shared, std::this_thread::get_id()))
    , _guiThread(std::this_thread::get_id())
{
    log4cplus::Logger::getRoot().addAppender(_appender);
}

LogRecorder::~LogRecorder()
{
    // A held thread keeps every logger busy, the removal's too.
    Release();
    // Removal comes after Release so the removal cannot block behind a held thread.
    log4cplus::Logger::getRoot().removeAppender(_appender);
}

void LogRecorder::HoldAt(const std::string& prefix)
{
    const std::lock_guard<std::mutex> lock(_shared->mutex);
    _shared->holdPrefix = prefix;
}

bool LogRecorder::Held() const
{
    const std::lock_guard<std::mutex> lock(_shared->mutex);
    return _shared->held;
}

bool LogRecorder::Released() const
{
    const std::lock_guard<std::mutex> lock(_shared->mutex);
    return _shared->isReleased;
}

void LogRecorder::Release()
{
    {
        const std::lock_guard<std::mutex> lock(_shared->mutex);
        _shared->isReleased = true;
    }
    // Notifying after the lock is dropped lets the woken thread take the mutex at once.
    _shared->released.notify_all();
}

std::vector<LogRecorder::Record> LogRecorder::Find(const std::string& prefix) const
{
    std::vector<Record> found;
    // All copies the records under the lock; the starts-with filter then runs on that copy without
    // the lock.
    for (const Record& record : All())
        if (record.message.rfind(prefix, 0) == 0)
            found.push_back(record);
    return found;
}

std::vector<LogRecorder::Record> LogRecorder::All() const
{
    const std::lock_guard<std::mutex> lock(_shared->mutex);
    return _shared->records;
}

} // namespace Orvane::Test
