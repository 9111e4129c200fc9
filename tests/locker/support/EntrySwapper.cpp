/*
 * A thread started by the constructor watches one folder with inotify. When a directory of the
 * given name is created there or moved in, it renames that entry aside and moves the replacement
 * into its place. The thread waits on poll over the inotify descriptor and the read end of a pipe;
 * the destructor writes to the pipe to wake it and end it. _done is set only after _failure is
 * written, so Failure reads the string once the watcher no longer touches it.
 */
#include "EntrySwapper.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace Orvane::Test {

EntrySwapper::EntrySwapper(const std::string& folder, const std::string& name, const std::string& aside,
                           const std::string& replacement)
    : _folder(folder), _name(name), _aside(aside), _replacement(replacement)
{
    _inotify = inotify_init1(IN_CLOEXEC);
    // IN_ONLYDIR makes the watch fail unless the folder is a directory. If the pipe fails, the
    // inotify descriptor already opened is closed before the throw.
    if (_inotify < 0 || inotify_add_watch(_inotify, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0 ||
        pipe(_stop) != 0) {
        const std::string reason = std::strerror(errno);
        if (_inotify >= 0)
            close(_inotify);
        throw std::runtime_error("Unable to watch " + folder + ": " + reason);
    }
    _watcher = std::thread([this] { _Watch(); });
}

EntrySwapper::~EntrySwapper()
{
    (void)!write(_stop[1], "x", 1);
    _watcher.join();
    close(_stop[0]);
    close(_stop[1]);
    close(_inotify);
}

std::string EntrySwapper::Failure() const
{
    // The watcher writes it before it says it is done.
    return _done ? _failure : std::string();
}

bool EntrySwapper::_Swap()
{
    const std::string entry = _folder + "/" + _name;
    if (std::rename(entry.c_str(), _aside.c_str()) != 0) {
        _failure = "renaming " + entry + " aside failed: " + std::strerror(errno);
        return false;
    }
    if (std::rename(_replacement.c_str(), entry.c_str()) != 0) {
        _failure = "renaming " + _replacement + " into its place failed: " + std::strerror(errno);
        return false;
    }
    return true;
}

void EntrySwapper::_Watch()
{
    // The buffer holds up to 16 events, each with a name of the longest length.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        pollfd fds[2] = {{_inotify, POLLIN, 0}, {_stop[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            _failure = std::string("poll failed: ") + std::strerror(errno);
            _done = true;
            return;
        }
        // The stop pipe is checked first, so a stop ends the watcher even when events are also
        // waiting.
        if (fds[1].revents != 0)
            return;
        const ssize_t size = read(_inotify, buffer, sizeof(buffer));
        if (size <= 0)
            continue;
        for (ssize_t at = 0; at < size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Each event takes its header plus len bytes of name, padding included.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_ISDIR) == 0 || event->len == 0 || _name != event->name)
                continue;
            _swapped = _Swap();
            _done = true;
            return;
        }
    }
}

} // namespace Orvane::Test
