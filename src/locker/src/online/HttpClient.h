#pragma once

#include <CppUtils/OrvaneException.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Orvane::LibLocker {

// A request that never got a complete reply: connection, TLS, time-out, size cap. The code is libcurl's.
class HttpTransportException : public CppUtils::OrvaneException {
public:
    HttpTransportException(int curlCode, const std::string& message);

    int Code() const { return _code; }
    // The request ran past the client's time-out (CURLE_OPERATION_TIMEDOUT).
    bool IsTimeout() const;

private:
    int _code;
};

// One part of a multipart/form-data body.
struct HttpFormPart {
    std::string name;
    std::string data;
    std::string fileName;                // empty: no filename attribute
    std::string contentType;             // empty: libcurl's default
    std::vector<std::string> headers;    // extra "Name: value" lines of the part
};

// A request body read while it is sent instead of held in memory: `size` bytes, which `read` copies from
// `position` into `buffer` (at most `length` of them) and returns how many, more than 0 while any are left.
// It runs on the sending thread, perhaps more than once over the same bytes when a request is sent again;
// whatever it throws ends the request and leaves Send as thrown.
struct HttpBodySource {
    std::uint64_t size = 0;
    std::function<std::size_t(std::uint64_t position, char* buffer, std::size_t length)> read;
};

struct HttpRequest {
    std::string method = "GET";          // GET, POST, PUT or DELETE
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;                    // sent for POST and PUT unless formParts or bodySource is set
    std::optional<HttpBodySource> bodySource; // streamed for POST and PUT instead of body
    std::vector<HttpFormPart> formParts; // non-empty: the body is multipart/form-data
    std::size_t maxReplyBytes = 0;       // 0: the client's default cap
    // Asked on the sending thread about once a second while the exchange waits, and more often while bytes
    // move; true abandons the exchange (a failed response). Empty: never.
    std::function<bool()> abandonWhen;
};

// The outcome of one exchange. Reading a failed exchange raises its transport error, every time.
class HttpResponse {
public:
    HttpResponse(int status, std::string statusMessage,
                 std::vector<std::pair<std::string, std::string>> headers, std::string body);
    explicit HttpResponse(HttpTransportException error);

    bool Failed() const { return _error.has_value(); }
    // The transport error, or nullptr when a reply arrived.
    const HttpTransportException* Error() const { return _error ? &*_error : nullptr; }

    int Status() const;
    // Reason phrase of the status line, e.g. "Unauthorized".
    const std::string& StatusMessage() const;
    const std::string& Body() const;
    // First header of that name (case-insensitive), or an empty text.
    std::string Header(const std::string& name) const;

private:
    void _ThrowIfFailed() const;

    int _status = 0;
    std::string _statusMessage;
    std::vector<std::pair<std::string, std::string>> _headers;
    std::string _body;
    std::optional<HttpTransportException> _error;
};

struct HttpClientOptions {
    // PEM text of extra root certificates trusted besides the default trust locations.
    std::optional<std::string> trustedRootsPem;
    // Verify the server's chain and host name. Off only for the store's pre-signed chunk addresses.
    bool verifyPeer = true;
    long timeoutMs = 30000;
    std::size_t maxReplyBytes = 16u * 1024u * 1024u;
    // Keep connections open between requests: finished transfers hand their connection back to a pool,
    // so many requests to one host (the chunk uploads) skip a TLS handshake and trust set-up each.
    bool reuseConnections = false;
};

// The one HTTP(S) client of the service clients, over libcurl. Every request runs on the calling thread
// with its own connection (or, with reuseConnections, one taken from the idle pool), so one object may be
// used from several threads at once.
// HTTPS requires TLS 1.2 or later and sends SNI; redirects are not followed; no proxy is used.
class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Never throws for transport trouble: a failed exchange comes back as a failed response. Only what a
    // body source throws leaves it.
    HttpResponse Send(const HttpRequest& request) const;

    const HttpClientOptions& Options() const { return _options; }

private:
    HttpResponse _Send(const HttpRequest& request, std::exception_ptr& bodyFailure) const;
    // A libcurl handle from the idle pool, or a new one; back to the pool after a clean exchange.
    void* _TakeHandle() const;
    void _ReturnHandle(void* handle, bool reusable) const;

    HttpClientOptions _options;
    std::vector<std::string> _rootBlocks;
    // The trust of every verified connection (an X509_STORE, shared by their TLS contexts), and why the
    // in-memory roots could not be added to it, if they could not.
    void* _trustStore = nullptr;
    std::string _trustError;
    mutable std::mutex _idleMutex;
    mutable std::vector<void*> _idleHandles;
};

} // namespace Orvane::LibLocker
