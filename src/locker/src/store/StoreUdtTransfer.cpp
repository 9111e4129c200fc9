/*
 * Sends one asset's bytes to the store's UDT server, and probes whether that server can be
 * reached. _DoUdtUpload checks the range with _BeginTransfer, opens a socket through _ConnectUdt
 * (which also gives the chunk size) and sends a JSON header naming upload, asset and offset. It
 * then reads a short JSON reply whose status must be "ok", sends chunks read from the DcpReader
 * while reporting percent progress, and waits in _FlushUdt until the send buffer is empty. Every
 * send and receive goes through _WaitForUdt, which turns short socket timeouts into stop checks
 * under one overall deadline.
 */
#include "store/OrvaneStoreClientImpl.h"

#include <LibLocker/ClientUtils.h>

#include "store/ServiceReply.h"
#include "store/UdtException.h"

#include <CppUtils/StringUtils.h>

#include <log4cplus/loggingmacros.h>

#include <udt/udt.h>

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>

namespace Orvane::LibLocker {

using CppUtils::StringUtils;

namespace {

// The server's reply is one small JSON object; nothing after it belongs to it.
const int MAX_UDT_REPLY_BYTES = 256;
// The library's CUDTException::ECONNLOST.
const int UDT_CONNECTION_LOST = 2001;
// Reading time after which _CountRead logs a speed and starts counting again.
const std::chrono::nanoseconds READ_SPEED_LOG_PERIOD{60000000001LL};
// Longest single wait of a UDT send or receive: the caller's stop is looked at between them.
const long long MAX_UDT_WAIT_MS = 1000;

// Calls UDT::startup at most once per process, whichever thread arrives first; _ConnectUdt calls
// this before it makes each socket.
void _StartUdt()
{
    // The library's global state is set up once for the process and kept until exit.
    static std::once_flag once;
    std::call_once(once, [] { UDT::startup(); });
}

// Closes the socket on every exit.
struct UdtSocketCloser {
    int socket;
    // A socket equal to UDT::INVALID_SOCK is left alone, so a closer built around a failed socket
    // does nothing.
    ~UdtSocketCloser()
    {
        if (socket != UDT::INVALID_SOCK)
            UDT::close(socket);
    }
};

// True once the text holds one complete JSON object (braces balanced outside strings).
bool _IsCompleteJsonObject(const std::string& text)
{
    // Braces are counted only outside strings, and a backslash inside a string skips the next
    // character, so an escaped quote does not end the string. Example: {"a":"}"} returns true only
    // at its last brace, because the } inside the quotes is skipped.
    int depth = 0;
    bool inString = false, escaped = false, started = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{') {
            ++depth;
            started = true;
        } else if (c == '}' && --depth == 0 && started)
            return true;
    }
    return false;
}

// True once the text has begun with something other than a JSON object: no more bytes can mend it.
bool _IsNoJsonObject(const std::string& text)
{
    // Leading blanks are skipped, and empty or all-blank text is still undecided, so it gives
    // false. Example: "  [1]" gives true, while "  {" and "" give false.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string::npos && text[first] != '{';
}

std::uint64_t _NowMicroseconds()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    // Wall-clock microseconds; _FlushUdt measures its one-second stall limit with this.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_usec);
}

} // namespace

} // namespace Orvane::LibLocker

// Takes both code and message from the library's last error when it is built, so it has to be
// built right after the failing call and before any other UDT call.
UdtException::UdtException(const std::string& text)
    : _code(UDT::getlasterror().getErrorCode()), _message(text + ": " + UDT::getlasterror().getErrorMessage())
{
}

namespace Orvane::LibLocker {

// Gets host, port and chunk size from _GetUdtEndpoint and returns a connected socket that the
// caller owns and must close. The host must be a numeric IPv4 address: no name lookup is done, and
// a host that inet_pton rejects throws before any socket exists.
int OrvaneStoreClient::Impl::_ConnectUdt(std::uint64_t& chunkSize)
{
    std::string host;
    std::uint16_t port = 0;
    _GetUdtEndpoint(host, port, chunkSize);
    LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("UDT server info:- IP: %s Port: %d", host.c_str(), port));
    _StartUdt();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("invalid UDT endpoint host: " + host);
    const int socket = UDT::socket(AF_INET, SOCK_STREAM, 0);
    if (socket == UDT::INVALID_SOCK)
        throw UdtException("unable to connect to UDT server");
    // Blocking calls that wait a short while at a time (see _WaitForUdt) and no linger on close, so that a stalled
    // server cannot hold a stop.
    const int timeoutMs = static_cast<int>(
        std::clamp<long long>(std::min(timing.stopCheckInterval, timing.udtTimeout).count(), 1, MAX_UDT_WAIT_MS));
    linger noLinger{0, 0};
    // Example: a stopCheckInterval of 250 ms with a udtTimeout of 30 s gives 250 ms per call; 5 s
    // with 5 s gives the 1000 ms ceiling.
    UDT::setsockopt(socket, 0, UDT_SNDTIMEO, &timeoutMs, sizeof timeoutMs);
    UDT::setsockopt(socket, 0, UDT_RCVTIMEO, &timeoutMs, sizeof timeoutMs);
    UDT::setsockopt(socket, 0, UDT_LINGER, &noLinger, sizeof noLinger);
    // The exception is built before close, so it records connect's error rather than anything
    // close leaves behind.
    if (UDT::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == UDT::ERROR) {
        UdtException error("unable to connect to UDT server");
        UDT::close(socket);
        throw error;
    }
    return socket;
}

// Repeats call until it returns something other than UDT::ERROR. Only a timeout is retried, and
// only until udtTimeout has passed since entry; between tries _ThrowIfStopped lets a stop end the
// wait. Any other error, or the deadline, throws UdtException with the failure text and the
// library's code.
int OrvaneStoreClient::Impl::_WaitForUdt(const char* failure, const std::function<int()>& call)
{
    const auto giveUp = std::chrono::steady_clock::now() + timing.udtTimeout;
    while (true) {
        const int result = call();
        if (result != UDT::ERROR)
            return result;
        if (UDT::getlasterror().getErrorCode() != CUDTException::ETIMEOUT ||
            std::chrono::steady_clock::now() >= giveUp)
            throw UdtException(failure);
        _ThrowIfStopped();
    }
}

// Returns the count UDT::send accepted, which can be less than length; _DoUdtUpload moves its
// offset by this count.
int OrvaneStoreClient::Impl::_SendUdt(int socket, const char* data, int length)
{
    return _WaitForUdt("unable to send data through UDT", [&] { return UDT::send(socket, data, length, 0); });
}

int OrvaneStoreClient::Impl::_ReceiveUdt(int socket, char* buffer, int length)
{
    return _WaitForUdt("unable to receive data through UDT", [&] { return UDT::recv(socket, buffer, length, 0); });
}

// Polls UDT_SNDDATA every millisecond until no data is left to send. The one-second limit counts
// from the last new low, not from entry: 5000, then 4000 held for a second, throws
// FLUSH_TIMEOUT_CODE, while an amount that keeps falling slowly keeps it waiting.
void OrvaneStoreClient::Impl::_FlushUdt(int socket)
{
    std::uint64_t lastDecrease = _NowMicroseconds();
    int smallest = INT_MAX;
    while (true) {
        int amount = 0;
        int length = sizeof amount;
        if (UDT::getsockopt(socket, 0, UDT_SNDDATA, &amount, &length) == UDT::ERROR)
            throw UdtException("unable to get option from UDT socket");
        if (amount == 0)
            return;
        if (amount < smallest) {
            smallest = amount;
            lastDecrease = _NowMicroseconds();
        }
        _ThrowIfStopped();
        if (_NowMicroseconds() - lastDecrease >= 1000000u)
            throw UdtException(UdtException::FLUSH_TIMEOUT_CODE, "flushing UDT connection timed out");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Example: offset 4096 gives {"uploadId":…,"assetId":…,"offset":4096,"version":1}, with both ids
// written by JsonQuoted.
std::string OrvaneStoreClient::Impl::_GetUdtHeader(const std::string& uploadId, const std::string& assetId,
                                                   std::uint64_t offset)
{
    return "{\"uploadId\":" + JsonQuoted(uploadId) + ",\"assetId\":" + JsonQuoted(assetId) +
           ",\"offset\":" + std::to_string(offset) + ",\"version\":1}";
}

// The megabit count is a whole number, truncated before the division: 250,000,000 bytes over 10 s
// give 2000 / 10 = 200 Mbps, and fewer than 125,000 bytes show 0.
void OrvaneStoreClient::Impl::_LogReadSpeed(std::uint64_t bytes, std::chrono::nanoseconds elapsed)
{
    const float seconds = static_cast<float>(elapsed.count()) / 1000000000.0f;
    const float speed = static_cast<float>((bytes * 8) / 1000000) / seconds;
    LOG4CPLUS_INFO(_logger, StringUtils::FormatString("bytes read: %lld, elapsed seconds: %f, read speed: %f Mbps",
                                                      static_cast<long long>(bytes), seconds, speed));
}

// Adds one read to running totals kept by the caller; once the time reaches READ_SPEED_LOG_PERIOD
// it logs that window and sets both totals to zero.
void OrvaneStoreClient::Impl::_CountRead(std::chrono::nanoseconds time, std::uint64_t bytes,
                                         std::chrono::nanoseconds& readTime, std::uint64_t& readBytes)
{
    readTime += time;
    readBytes += bytes;
    if (readTime >= READ_SPEED_LOG_PERIOD) {
        _LogReadSpeed(readBytes, readTime);
        readTime = std::chrono::nanoseconds(0);
        readBytes = 0;
    }
}

// Times only the DcpReader call, so the logged speed is for disk reading, not for network sending.
// The returned vector can hold fewer bytes than size.
std::vector<std::uint8_t> OrvaneStoreClient::Impl::_ReadCounted(DcpReader& reader, const std::string& assetId,
                                                                std::uint64_t offset, std::uint64_t size,
                                                                std::chrono::nanoseconds& readTime,
                                                                std::uint64_t& readBytes)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> bytes = reader.ReadAssetBytes(assetId, offset, size);
    _CountRead(std::chrono::steady_clock::now() - start, bytes.size(), readTime, readBytes);
    return bytes;
}

// Returns false when nothing is left, after reporting 100 percent; an offset past size throws.
// Equality is tested first, so size 0 with offset 0 counts as done.
bool OrvaneStoreClient::Impl::_BeginTransfer(const char* transport, const std::string& assetId, std::uint64_t offset,
                                            std::uint64_t size)
{
    LOG4CPLUS_INFO(_logger, StringUtils::FormatString("Performing %s upload for asset %s", transport, assetId.c_str()));
    if (offset == size) {
        _ReportStatus(assetId, 100);
        return false;
    }
    if (size < offset)
        throw std::runtime_error("Offset or size param is not valid");
    return true;
}

void OrvaneStoreClient::Impl::_DoUdtUpload(DcpReader& reader, const std::string& assetId, std::uint64_t offset,
                                           std::uint64_t size)
{
    if (!_BeginTransfer("UDT", assetId, offset, size))
        return;
    std::uint64_t chunkSize = 0;
    const int socket = _ConnectUdt(chunkSize);
    // From here on the socket is closed on every exit, exceptions included.
    UdtSocketCloser closer{socket};

    const std::string header = _GetUdtHeader(uploadId, assetId, offset);
    _SendUdt(socket, header.data(), static_cast<int>(header.size()));

    std::string reply;
    char buffer[MAX_UDT_REPLY_BYTES];
    // Reads at most MAX_UDT_REPLY_BYTES in all, each receive asking only for the room left. It
    // stops at a whole JSON object, at text that plainly is not JSON, at the cap, or at a receive
    // of zero or less.
    while (reply.size() < static_cast<std::size_t>(MAX_UDT_REPLY_BYTES) && !_IsCompleteJsonObject(reply) &&
           !_IsNoJsonObject(reply)) {
        const int received =
            _ReceiveUdt(socket, buffer, MAX_UDT_REPLY_BYTES - static_cast<int>(reply.size()));
        if (received <= 0)
            break;
        reply.append(buffer, static_cast<std::size_t>(received));
    }
    if (reply.empty())
        throw UdtException(UDT_CONNECTION_LOST, "UDT server closed the connection without a reply");
    // A reply that is not JSON or has no status is not the store's UDT server answering: refused, like a
    // status other than "ok". A refusal is retried.
    std::string status;
    try {
        status = ClientUtils::ParseJsonProperty(reply, "status");
    } catch (const std::exception&) {
        throw UdtRefusalException(StringUtils::FormatString("unexpected reply of the UDT server for asset %s: %s",
                                                            assetId.c_str(), ClientUtils::ReplyExcerpt(reply).c_str()));
    }
    // A message property, when the reply has one, replaces the default text that names the status.
    if (status != "ok") {
        std::string message = "the UDT server answered " + status;
        try {
            message = ClientUtils::ParseJsonProperty(reply, "message");
        } catch (const std::exception&) {
        }
        throw UdtRefusalException(message);
    }

    std::chrono::nanoseconds readTime{0};
    std::uint64_t readBytes = 0;
    // Each piece is chunkSize bytes or whatever remains: size 10, offset 4 and chunk 4 send 4
    // bytes, then 2. The offset moves by what UDT accepted, so after a partial send the next read
    // starts at the first unsent byte.
    while (offset < size) {
        const std::uint64_t piece = offset + chunkSize <= size ? chunkSize : size - offset;
        const std::vector<std::uint8_t> bytes = _ReadCounted(reader, assetId, offset, piece, readTime, readBytes);
        if (bytes.empty())
            throw std::runtime_error("asset file ended before its size: " + assetId);
        const int sent = _SendUdt(socket, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
        offset += static_cast<std::uint64_t>(sent);
        // Progress is the percentage of the whole asset: offset 8 of size 10 reports 80.
        _ReportStatus(assetId, static_cast<float>(static_cast<double>(offset) / static_cast<double>(size)) * 100);
    }
    // Linger is off, so the socket must not be closed before the send buffer has drained.
    _FlushUdt(socket);
}

// Makes a single connection attempt without retries and closes it at once; any exception, from the
// endpoint query or from the socket, counts as blocked.
bool OrvaneStoreClient::Impl::IsUdpUploadBlocked()
{
    try {
        std::uint64_t chunkSize = 0;
        UDT::close(_ConnectUdt(chunkSize));
        return false;
    } catch (const std::exception& error) {
        LOG4CPLUS_ERROR(_logger, StringUtils::FormatString("unable to establish UDP connection: %s", error.what()));
        return true;
    }
}

// Unlike IsUdpUploadBlocked, this goes through _WithRetries and counts only a UdtException as
// unreachable; other exceptions reach the caller.
bool OrvaneStoreClient::Impl::IsUdtServerUnreachable()
{
    std::uint64_t chunkSize = 0;
    int socket = UDT::INVALID_SOCK;
    try {
        // Asking the store again for its server is safe: the retries take a connection lost before its reply
        // as they take a 503.
        _WithRetries(std::string(), [&] { socket = _ConnectUdt(chunkSize); });
    } catch (const UdtException& error) {
        LOG4CPLUS_ERROR(_logger, StringUtils::FormatString("unable to establish UDP connection: %s", error.what()));
        return true;
    }
    UDT::close(socket);
    return false;
}

} // namespace Orvane::LibLocker
