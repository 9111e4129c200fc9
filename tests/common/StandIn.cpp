/*
 * Starts the orvane-standin program as a child process with a fresh state folder, waits for it to
 * publish its addresses in standin.json, and stops it with SIGTERM, then SIGKILL if it lingers.
 * Every setter and query goes through Control, which runs curl against the control address and
 * throws for a non-2xx reply. Query values pass through _QueryEncode, and list replies are JSON
 * arrays that _ReadTexts and _ReadRequests turn into strings or RequestRecords. The child's stdin
 * is a pipe whose write end only the test holds, so the program sees end of input once the test
 * closes it or exits.
 */
#include "StandIn.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace Orvane::Test {

namespace {

// The start limit bounds the wait for standin.json; the stop limit applies once after SIGTERM and
// once more after SIGKILL.
constexpr auto START_TIME_LIMIT = std::chrono::seconds(60);
constexpr auto STOP_TIME_LIMIT = std::chrono::seconds(20);

boost::property_tree::ptree _ParseJson(const std::string& text) {
    boost::property_tree::ptree tree;
    std::istringstream stream(text);
    boost::property_tree::read_json(stream, tree);
    return tree;
}

// Percent-encodes every byte except letters, digits and -_.~/, so "a b&c" becomes "a%20b%26c"; '/'
// is kept, so path-like values such as a pathPrefix pass as they are.
std::string _QueryEncode(const std::string& text) {
    std::string encoded;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            encoded += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            encoded += escaped;
        }
    }
    return encoded;
}

// Waits for the child to end; returns its exit status, or -1 when it is still running at the limit.
int _WaitForExit(pid_t pid, std::chrono::steady_clock::duration limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // A child ended by a signal reports 128 plus the signal's number, as shells do:
            // SIGKILL (9) gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // A failing waitpid, as when the child was already reaped, is reported like a timeout.
        if (done < 0 || std::chrono::steady_clock::now() > deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

StandIn::StandIn(const std::string& certsDir) : _tempDir(std::make_unique<TempDir>()), _stateDir(_tempDir->Path()) {
    std::string program = BinaryDir() + "/tools/standin/orvane-standin";
    std::string certs = certsDir.empty() ? SharedPath("fixtures/certs") : certsDir;
    std::string errorLog = _stateDir + "/stderr.txt";
    // O_CLOEXEC keeps the write end out of the child's program, so only the test holds it; the
    // dup2 onto stdin makes a copy without the flag.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    _pid = fork();
    if (_pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (_pid == 0) {
        // Our stdin is the pipe: the program ends when the test closes it or dies.
        dup2(pipeFds[0], STDIN_FILENO);
        // stdout and stderr both go to stderr.txt in the state folder, which the error messages
        // below quote; if it cannot be opened, the child keeps the test's own streams.
        int log = open(errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        execl(program.c_str(), program.c_str(), "--state-dir", _stateDir.c_str(), "--certs", certs.c_str(),
              static_cast<char*>(nullptr));
        // Reached only when execl fails, giving status 127; _exit skips the atexit handlers and
        // the stdio buffers copied by fork.
        _exit(127);
    }
    close(pipeFds[0]);
    _stdinPipe = pipeFds[1];

    std::string stateFile = _stateDir + "/standin.json";
    auto deadline = std::chrono::steady_clock::now() + START_TIME_LIMIT;
    // The program counts as started once standin.json exists; until then this polls every 20 ms
    // and checks that the child has not already ended.
    while (!std::filesystem::exists(stateFile)) {
        int status = 0;
        if (waitpid(_pid, &status, WNOHANG) == _pid) {
            // The child is already reaped, so it must not be signalled or waited on again.
            _pid = -1;
            throw std::runtime_error("orvane-standin ended at start: " + ReadFileBytes(errorLog));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // Stop kills the lingering child before the throw, since the destructor does not run
            // for an object whose constructor threw.
            Stop();
            throw std::runtime_error("orvane-standin did not start in time: " + ReadFileBytes(errorLog));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto state = _ParseJson(ReadFileBytes(stateFile));
    // Every top-level key goes into _urls as text; the accessors use at(), so asking for a key the
    // program did not write throws std::out_of_range.
    for (const auto& entry : state) {
        _urls[entry.first] = entry.second.data();
    }
    // A missing udt_port leaves 0, which UdtPort reports as no UDT server.
    _udtPort = state.get<int>("udt_port", 0);
}

StandIn::~StandIn() {
    if (_pid > 0) {
        int status = Stop();
        // A non-zero exit becomes a test failure with the program's stderr attached; -1 means it
        // had to be killed.
        if (status != 0) {
            ADD_FAILURE() << "orvane-standin ended with status " << status << ": " << ReadFileBytes(_stateDir + "/stderr.txt");
        }
    }
}

int StandIn::Stop() {
    if (_pid <= 0) {
        return 0;
    }
    // Sends SIGTERM and also closes stdin, the other way the program is told to end.
    kill(_pid, SIGTERM);
    if (_stdinPipe >= 0) {
        close(_stdinPipe);
        _stdinPipe = -1;
    }
    int status = _WaitForExit(_pid, STOP_TIME_LIMIT);
    // If it is still running at the limit, SIGKILL follows with a second wait so that no zombie is
    // left; -1 is still what is returned.
    if (status < 0) {
        kill(_pid, SIGKILL);
        _WaitForExit(_pid, STOP_TIME_LIMIT);
    }
    _pid = -1;
    return status;
}

int StandIn::UdtPort() const { return _udtPort; }

void StandIn::ExportEnvironment() const {
    setenv("ORVANE_ACCOUNT_URL", AccountUrl().c_str(), 1);
    setenv("ORVANE_API_URL", ApiUrl().c_str(), 1);
    setenv("ORVANE_STORE_URL", StoreUrl().c_str(), 1);
    setenv("ORVANE_EXTRA_ROOT_CERTS", RootCaPath().c_str(), 1);
}

std::string StandIn::Control(const std::string& method, const std::string& pathAndQuery) {
    std::string output;
    // -w appends a newline and the HTTP status, so the last line of the output is the status and
    // everything before it is the body, e.g. "[...]\n200".
    int rc = RunCommand("curl -sS --max-time 30 -X " + method + " -w '\\n%{http_code}' " +
                        ShellQuote(ControlUrl() + pathAndQuery), &output);
    auto lastLine = output.rfind('\n');
    std::string body = lastLine == std::string::npos ? std::string() : output.substr(0, lastLine);
    std::string status = lastLine == std::string::npos ? output : output.substr(lastLine + 1);
    // A non-zero curl exit, or any status not starting with '2' (such as curl's 000 when no reply
    // arrived), throws with the whole output.
    if (rc != 0 || status.empty() || status[0] != '2') {
        throw std::runtime_error("control " + method + " " + pathAndQuery + " failed: " + output);
    }
    return body;
}

void StandIn::ApproveSignIn(const std::string& code) { Control("POST", "/signin/approve?code=" + _QueryEncode(code)); }
void StandIn::ApproveSignInWithVariant(const std::string& variant, const std::string& code) {
    Control("POST", "/signin/approve?variant=" + _QueryEncode(variant) + "&code=" + _QueryEncode(code));
}
void StandIn::DenySignIn(const std::string& code) { Control("POST", "/signin/deny?code=" + _QueryEncode(code)); }
void StandIn::ExpireSignIn(const std::string& code) { Control("POST", "/signin/expire?code=" + _QueryEncode(code)); }

std::vector<std::string> StandIn::PendingSignIns() { return _ReadTexts("/signin/pending"); }

void StandIn::Fault(const std::string& name, int count) { Fault(name, count, FaultOptions()); }

void StandIn::Fault(const std::string& name, int count, const FaultOptions& options) {
    std::string query = "/fault?name=" + _QueryEncode(name) + "&count=" + std::to_string(count);
    if (!options.service.empty()) query += "&service=" + _QueryEncode(options.service);
    if (!options.pathPrefix.empty()) query += "&path=" + _QueryEncode(options.pathPrefix);
    if (options.status) query += "&status=" + std::to_string(options.status);
    if (!options.message.empty()) query += "&message=" + _QueryEncode(options.message);
    if (options.delayMs) query += "&delay_ms=" + std::to_string(options.delayMs);
    Control("POST", query);
}

void StandIn::ClearFaults() { Control("POST", "/faults/clear"); }
void StandIn::ExpireAccessTokens() { Control("POST", "/tokens/expire"); }
void StandIn::SetCertificateGenerated(bool generated) {
    Control("POST", std::string("/company?certificateGenerated=") + (generated ? "true" : "false"));
}

std::string StandIn::StoreUploadsJson() { return Control("GET", "/store/uploads"); }

void StandIn::SetStoreChunkSizes(unsigned long long chunkSize, unsigned long long udtChunkSize) {
    std::string query = "/store/settings?chunk_size=" + std::to_string(chunkSize);
    // A zero udtChunkSize is not sent at all.
    if (udtChunkSize) query += "&udt_chunk_size=" + std::to_string(udtChunkSize);
    Control("POST", query);
}

void StandIn::SetLatestVersion(const std::string& version) {
    Control("POST", "/downloads/latest?version=" + _QueryEncode(version));
}

void StandIn::SetStoreCheckDelay(int milliseconds) {
    Control("POST", "/store/settings?check_delay_ms=" + std::to_string(milliseconds));
}

void StandIn::CorruptReceivedAssets(int count) { Control("POST", "/store/corrupt?count=" + std::to_string(count)); }

void StandIn::CancelStoreUpload(const std::string& uploadId, const std::string& reason) {
    Control("POST", "/store/cancel?upload=" + _QueryEncode(uploadId) + "&reason=" + _QueryEncode(reason));
}

void StandIn::SetSigningPendingPolls(int polls) {
    // A negative count sends "default", the alternating once-and-twice mode.
    Control("POST", "/signing/settings?pending_polls=" + (polls < 0 ? std::string("default") : std::to_string(polls)));
}

void StandIn::SetSigningReply(const std::string& mode, int count, const std::string& kind, const std::string& certsDir) {
    std::string query = "/signing/reply?mode=" + _QueryEncode(mode) + "&count=" + std::to_string(count);
    if (!kind.empty()) query += "&kind=" + _QueryEncode(kind);
    if (!certsDir.empty()) query += "&certs=" + _QueryEncode(certsDir);
    Control("POST", query);
}

void StandIn::BlockUdt(bool blocked) { Control("POST", blocked ? "/udt/block" : "/udt/unblock"); }

void StandIn::SetSignInPollingAddress(const std::string& address) {
    Control("POST", "/signin/polling?address=" + _QueryEncode(address));
}
void StandIn::SetStoreNumberFormat(const std::string& format) {
    Control("POST", "/store/numbers?format=" + _QueryEncode(format));
}
void StandIn::SetChunkAddressesExpire(bool expire) {
    Control("POST", std::string("/store/expiring-chunks?enabled=") + (expire ? "true" : "false"));
}

std::vector<StandIn::RequestRecord> StandIn::_ReadRequests(const std::string& path) {
    std::vector<RequestRecord> records;
    // The reply is a JSON array, and ptree keeps its elements under empty keys, so only .second is
    // used; service, method and path are required, and get throws when one is absent.
    for (const auto& item : _ParseJson(Control("GET", path))) {
        RequestRecord record;
        record.service = item.second.get<std::string>("service");
        record.method = item.second.get<std::string>("method");
        record.path = item.second.get<std::string>("path");
        // Held requests have not been answered yet.
        record.status = item.second.get<int>("status", 0);
        record.authorization = item.second.get<std::string>("authorization", "");
        record.contentType = item.second.get<std::string>("contentType", "");
        record.query = item.second.get<std::string>("query", "");
        record.receivedMs = item.second.get<long long>("receivedMs", 0);
        records.push_back(record);
    }
    return records;
}

std::vector<StandIn::RequestRecord> StandIn::ReceivedRequests() { return _ReadRequests("/requests"); }

// Filters a freshly fetched full list here; the path must equal the recorded path exactly, which
// never includes the query.
std::vector<StandIn::RequestRecord> StandIn::ReceivedRequests(const std::string& method, const std::string& path) {
    std::vector<RequestRecord> found;
    for (const auto& record : ReceivedRequests()) {
        if (record.method == method && record.path == path) {
            found.push_back(record);
        }
    }
    return found;
}

std::vector<StandIn::RequestRecord> StandIn::HeldRequests() { return _ReadRequests("/requests/held"); }

std::vector<std::string> StandIn::_ReadTexts(const std::string& path) {
    std::vector<std::string> texts;
    // Each element is expected to be a JSON string; data() gives its text, and an object element
    // would give an empty string.
    for (const auto& item : _ParseJson(Control("GET", path))) {
        texts.push_back(item.second.data());
    }
    return texts;
}

std::vector<std::string> StandIn::ReceivedSignedDocuments() { return _ReadTexts("/received/signed"); }
std::vector<std::string> StandIn::ReceivedSigningRequests() { return _ReadTexts("/received/signing-requests"); }
std::vector<std::string> StandIn::ReceivedKdms() { return _ReadTexts("/received/kdms"); }
std::vector<std::string> StandIn::SignedKdms() { return _ReadTexts("/received/signed-kdms"); }
std::vector<std::string> StandIn::ReceivedCompositions() { return _ReadTexts("/received/compositions"); }
std::vector<std::string> StandIn::ReceivedAnnouncements() { return _ReadTexts("/received/announcements"); }

} // namespace Orvane::Test
