// orvane-standin: local stand-ins for the Orvane account service, web service and cloud store,
// for tests and demo runs on loopback.
#include "StandInProgram.h"
#include "StopSignal.h"

#include <xercesc/util/PlatformUtils.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Printed to stderr for any bad argument, with exit status 2.
constexpr const char* USAGE = "usage: orvane-standin --state-dir DIR [--certs DIR] [--approve-sign-ins-after MS]\n"
                              "  --certs DIR  folder with leaf.key and chain.pem, the signing certificate\n"
                              "  --approve-sign-ins-after MS  approve every sign-in once it has waited MS milliseconds\n"
                              "                               and print its page's address (demo runs)\n";

// Ends the program on SIGTERM or SIGINT (blocked in every thread, taken here).
void _WatchSignals(Orvane::StandIn::StopSignal& stop, sigset_t signals) {
    // The 200 ms timeout lets the loop see a stop set elsewhere, so the thread can be joined.
    timespec interval{0, 200 * 1000 * 1000};
    while (!stop.IsSet()) {
        // sigtimedwait returns the signal number once SIGTERM or SIGINT is pending, and -1 on
        // timeout.
        if (sigtimedwait(&signals, nullptr, &interval) > 0) {
            stop.Set();
        }
    }
}

// Ends the program when the parent closes our stdin (a pipe) or goes away.
void _WatchParent(Orvane::StandIn::StopSignal& stop, pid_t parent) {
    struct stat info {};
    // Only a pipe or socket on stdin is read; a terminal or a file there would not reflect the
    // parent closing it.
    bool watchStdin = fstat(STDIN_FILENO, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
    while (!stop.IsSet()) {
        // A changed parent id means the original parent exited and the process was reparented.
        if (getppid() != parent) {
            stop.Set();
            return;
        }
        if (watchStdin) {
            pollfd input{STDIN_FILENO, POLLIN, 0};
            if (poll(&input, 1, 200) > 0) {
                char buffer[256];
                // End of file or a read error ends the program; any data read is discarded.
                if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
                    stop.Set();
                    return;
                }
            }
        } else if (stop.WaitFor(std::chrono::milliseconds(200))) {
            return;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string stateDir;
    std::string certsDir = ORVANE_STANDIN_DEFAULT_CERTS;
    // -1 means sign-ins are not approved automatically.
    long approveAfterMs = -1;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if ((argument == "--state-dir" || argument == "--certs") && i + 1 < argc) {
            (argument == "--state-dir" ? stateDir : certsDir) = argv[++i];
        } else if (argument == "--approve-sign-ins-after" && i + 1 < argc) {
            char* end = nullptr;
            approveAfterMs = std::strtol(argv[++i], &end, 10);
            // Rejects trailing characters such as "10ms" and negative values.
            if (end == nullptr || *end != '\0' || approveAfterMs < 0) {
                std::cerr << USAGE;
                return 2;
            }
        } else {
            std::cerr << USAGE;
            return 2;
        }
    }
    if (stateDir.empty()) {
        std::cerr << USAGE;
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(stateDir, ec);
    if (ec) {
        std::cerr << "orvane-standin: cannot create " << stateDir << ": " << ec.message() << "\n";
        return 1;
    }
    stateDir = std::filesystem::absolute(stateDir).string();

    pid_t parent = getppid();
    // Asks the kernel to send SIGTERM if the parent dies; it then reaches the signal watcher like
    // any other SIGTERM.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Blocked before any thread starts, so every thread inherits the mask and only sigtimedwait
    // picks the signals up.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Ignoring SIGPIPE makes writes to a closed socket fail with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    // Initialised before any signer exists and terminated only after the inner block, so all DOM
    // and signature objects are gone first.
    xercesc::XMLPlatformUtils::Initialize();
    XSECPlatformUtils::Initialise();
    int status = 0;
    {
        Orvane::StandIn::StopSignal stop;
        std::thread signalWatcher(_WatchSignals, std::ref(stop), signals);
        std::thread parentWatcher(_WatchParent, std::ref(stop), parent);
        try {
            Orvane::StandIn::StandInProgram program(stateDir, certsDir, stop);
            if (approveAfterMs >= 0) {
                program.ApproveSignInsAfter(std::chrono::milliseconds(approveAfterMs));
            }
            program.Start();
            stop.Wait();
            program.Stop();
        } catch (const std::exception& error) {
            std::cerr << "orvane-standin: " << error.what() << "\n";
            status = 1;
            // Setting stop on failure lets both watcher threads leave their loops, so the joins
            // below return.
            stop.Set();
        }
        signalWatcher.join();
        parentWatcher.join();
    }
    XSECPlatformUtils::Terminate();
    xercesc::XMLPlatformUtils::Terminate();
    return status;
}
