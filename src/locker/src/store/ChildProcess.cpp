/*
 * Spawns a program directly, without a shell. Its standard output and error go into two pipes and
 * its standard input reads from /dev/null. Both pipes are polled until each reaches end of file or
 * the deadline passes, keeping at most MAX_CAPTURE_BYTES per stream. Any further output is still
 * drained and discarded. The child is then reaped, and a child still running is killed first, so
 * no zombie is left.
 */
#include "store/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace Orvane::LibLocker {

namespace {

// Output kept per stream; enough for any error message of a helper program.
const std::size_t MAX_CAPTURE_BYTES = 64 * 1024;

// Closes whichever ends are open and marks both -1, so calling it twice is harmless.
void _CloseBoth(int pipeEnds[2])
{
    for (int i = 0; i < 2; ++i) {
        if (pipeEnds[i] >= 0)
            ::close(pipeEnds[i]);
        pipeEnds[i] = -1;
    }
}

} // namespace

ChildProcessResult RunChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                                   std::chrono::milliseconds timeout)
{
    ChildProcessResult result;
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    // O_CLOEXEC keeps these ends out of any other program started meanwhile; the dup2 copies onto
    // descriptors 1 and 2 do not carry the flag. If only the second pipe fails, _CloseBoth still
    // closes the first.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        _CloseBoth(outPipe);
        _CloseBoth(errPipe);
        result.errorOutput = std::string("pipe failed: ") + std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // A child that reads its input gets end of file at once instead of waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn, not posix_spawnp: the program must be a path, because PATH is not searched.
    const int spawnError = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent's write ends must be closed, or read would never return end of file and the loop
    // would always run to the deadline.
    outPipe[1] = errPipe[1] = -1;
    if (spawnError != 0) {
        _CloseBoth(outPipe);
        _CloseBoth(errPipe);
        result.errorOutput = std::string("cannot start: ") + std::strerror(spawnError);
        return result;
    }
    result.started = true;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* targets[2] = {&result.output, &result.errorOutput};
    int open = 2;
    bool timedOut = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        // Each wait lasts at most one second, so the deadline is rechecked; with 2500 ms left,
        // poll waits 1000.
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        // EINTR only repeats the loop; any other poll failure stops reading and goes on to reap
        // the child.
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also lead to a read, whose 0 or error then retires that stream.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                // Past the cap the pipe is still read, so the child never blocks on a full pipe.
                // With 63,000 bytes kept and 4096 read, only 2,536 are appended.
                if (targets[i]->size() < MAX_CAPTURE_BYTES)
                    targets[i]->append(buffer, std::min<std::size_t>(got, MAX_CAPTURE_BYTES - targets[i]->size()));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                // A negative fd makes poll skip this entry; the descriptor itself is closed by
                // _CloseBoth after the loop.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    _CloseBoth(outPipe);
    _CloseBoth(errPipe);

    int status = 0;
    if (!timedOut) {
        // The pipes closed; the program ends now or very soon. Wait for it within the time left.
        while (true) {
            // WNOHANG with a 1 ms sleep keeps the wait inside the same deadline as the reads.
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                result.finished = true;
                break;
            }
            if (done < 0 && errno != EINTR)
                break;
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            ::usleep(1000);
        }
    }
    // After a time-out, or a child not reaped in time, the child is killed and waited for without
    // limit; exitCode stays -1.
    if (!result.finished) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return result;
    }
    // A child ended by a signal is finished but keeps exitCode -1.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

} // namespace Orvane::LibLocker
