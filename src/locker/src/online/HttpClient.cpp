/*
 * Sends HTTP(S) requests through libcurl easy handles, one blocking curl_easy_perform per request
 * on the calling thread. The constructor initialises libcurl once per process and, when chains are
 * verified, builds one X509_STORE from the default trust locations plus the PEM roots split by
 * PemCertificateBlocks, recording rather than throwing any failure to add those roots. _Send
 * configures a handle from the idle pool or a new one, points every callback at a stack _Exchange
 * that gathers the status line, headers, body and errors, and turns the outcome into an
 * HttpResponse. Send rethrows only what a body source threw. A handle goes back to the pool, under
 * _idleMutex, only after a successful exchange with reuseConnections set.
 */
#include "online/HttpClient.h"

#include <LibLocker/Url.h>

#include "online/PemCertificateBlocks.h"

#include <CppUtils/StringUtils.h>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace Orvane::LibLocker {

namespace {

// libcurl needs the buffer given to CURLOPT_ERRORBUFFER to hold at least CURL_ERROR_SIZE bytes.
const std::size_t _ERROR_BUFFER_SIZE = CURL_ERROR_SIZE;

// Runs from every HttpClient constructor; if the lambda throws, call_once leaves the flag unset,
// so the next construction tries curl_global_init again.
void _InitializeCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw CppUtils::OrvaneException("Unable to initialise libcurl");
    });
}

// ASCII case folding byte by byte: "content-type" matches "Content-Type", while texts of different
// lengths never match.
bool _EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// "  OK\r\n" gives "OK"; a text of only spaces, tabs, CR or LF gives an empty text.
std::string _Trim(const std::string& text)
{
    const std::size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return std::string();
    const std::size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// Takes the oldest queued error and drops the rest, so the next check starts with an empty queue;
// with nothing queued (a block that simply held no certificate) it gives a fixed reason.
std::string _OpenSslReason()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "no certificate found";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof(buffer));
    return buffer;
}

// What the libcurl callbacks of one exchange share with Send. The callbacks never throw: any
// trouble is written here and the transfer is aborted.
struct _Exchange {
    // Borrowed from the HttpClient, which frees it only in its destructor.
    X509_STORE* trustStore = nullptr;
    // Points at the client's recorded reason; when it is not empty, every verified handshake
    // aborts with it.
    const std::string* trustError = nullptr;
    std::size_t maxReplyBytes = 0;
    int status = 0;
    // Cleared at each status line, so only the last status line's reason phrase remains.
    std::string statusMessage;
    // Kept in arrival order with duplicates; HttpResponse::Header returns the first match.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Preferred by _Send over libcurl's own message when the transfer fails.
    std::string callbackError;
    const HttpBodySource* bodySource = nullptr;
    // Offset of the next byte to read; _OnReadBody advances it and _OnSeekBody rewinds it.
    std::uint64_t bodyPosition = 0;
    // Kept apart from callbackError so Send can rethrow the exception itself.
    std::exception_ptr bodyFailure;
    // Set only when the request has a predicate, which is also the only case in which _OnProgress
    // is installed.
    const std::function<bool()>* abandonWhen = nullptr;
};

// Returning anything other than length makes libcurl stop with a write error. Example: with a 16
// MiB cap, a body 10 bytes short of it and a 20-byte chunk, the chunk is refused; a cap of 0
// refuses any non-empty chunk.
size_t _OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* exchange = static_cast<_Exchange*>(user);
    const size_t length = size * count;
    try {
        if (exchange->body.size() + length > exchange->maxReplyBytes) {
            exchange->callbackError =
                CppUtils::StringUtils::FormatString("Reply larger than %zu bytes", exchange->maxReplyBytes);
            return 0;
        }
        exchange->body.append(data, length);
        return length;
    } catch (const std::exception& e) {
        exchange->callbackError = e.what();
        return 0;
    }
}

// Hands libcurl the next bytes of a streamed body, as much as its buffer takes.
size_t _OnReadBody(char* buffer, size_t size, size_t count, void* user)
{
    auto* exchange = static_cast<_Exchange*>(user);
    const HttpBodySource& source = *exchange->bodySource;
    // Example: a 10000-byte source at position 8192 with a 16384-byte buffer gives length 1808; a
    // length of 0 returns 0, which tells libcurl the body is done.
    const std::uint64_t left = source.size - exchange->bodyPosition;
    const size_t length = static_cast<size_t>(std::min<std::uint64_t>(size * count, left));
    if (length == 0)
        return 0;
    try {
        const size_t read = source.read(exchange->bodyPosition, buffer, length);
        // Returning 0 early would end the upload short of the declared size, and more than length
        // would overrun libcurl's buffer, so both count as failure.
        if (read == 0 || read > length)
            throw std::runtime_error("request body source gave no bytes before its end");
        exchange->bodyPosition += read;
        return read;
    } catch (...) {
        // CURL_READFUNC_ABORT makes curl_easy_perform fail; _Send checks bodyFailure before the
        // result code, so this exception is what Send rethrows.
        exchange->bodyFailure = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

// libcurl calls this also while nothing moves: a non-zero answer aborts the transfer.
int _OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // abandonWhen is never null here because the callback is only installed with it; a throwing
    // predicate also aborts, with its message as the error.
    auto* exchange = static_cast<_Exchange*>(user);
    try {
        if (!(*exchange->abandonWhen)())
            return 0;
        exchange->callbackError = "Request abandoned by its caller";
    } catch (const std::exception& e) {
        exchange->callbackError = e.what();
    }
    return 1;
}

// libcurl starts a streamed body again when it sends the request once more (a kept connection that
// turned out closed, say): the same bytes from the start.
int _OnSeekBody(void* user, curl_off_t offset, int origin)
{
    auto* exchange = static_cast<_Exchange*>(user);
    // Only absolute seeks from 0 up to the source's size are allowed, so a resend never starts
    // from a position the source cannot supply.
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > exchange->bodySource->size)
        return CURL_SEEKFUNC_CANTSEEK;
    exchange->bodyPosition = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// libcurl passes one whole header line per call, CR LF included, plus the blank line ending the
// headers; that blank line has no colon and is skipped.
size_t _OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* exchange = static_cast<_Exchange*>(user);
    const size_t length = size * count;
    try {
        const std::string line(data, length);
        if (line.compare(0, 5, "HTTP/") == 0) {
            // A new status line (after "100 Continue", say) starts the reply afresh.
            exchange->headers.clear();
            exchange->statusMessage.clear();
            // "HTTP/1.1 401 Unauthorized\r\n": the first space is at 8, the second at 12, and the
            // reason becomes "Unauthorized"; "HTTP/1.1 204\r\n" has no second space and leaves the
            // reason empty.
            const std::size_t codeStart = line.find(' ');
            if (codeStart != std::string::npos) {
                const std::size_t reasonStart = line.find(' ', codeStart + 1);
                if (reasonStart != std::string::npos)
                    exchange->statusMessage = _Trim(line.substr(reasonStart + 1));
            }
            return length;
        }
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos)
            exchange->headers.emplace_back(_Trim(line.substr(0, colon)), _Trim(line.substr(colon + 1)));
        return length;
    } catch (const std::exception& e) {
        exchange->callbackError = e.what();
        return 0;
    }
}

// Adds the certificates of the PEM blocks to the store; the reason when one cannot be read.
std::string _AddRoots(X509_STORE* store, const std::vector<std::string>& rootBlocks)
{
    // Starts with an empty error queue so earlier OpenSSL errors on this thread are not reported
    // as this block's reason.
    ERR_clear_error();
    for (const std::string& block : rootBlocks) {
        // A read-only memory BIO over the block's own bytes, which stay alive for the whole loop.
        BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
        if (bio == nullptr)
            return "add_certificate_authority: " + _OpenSslReason();
        int added = 0;
        bool failed = false;
        // The store takes its own reference to each added certificate, so every read certificate
        // is freed here whether it was added or not.
        while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            if (X509_STORE_add_cert(store, certificate) != 1)
                failed = true;
            X509_free(certificate);
            if (failed)
                break;
            ++added;
        }
        BIO_free(bio);
        // The end of the buffer shows up as a "no start line" error once a certificate was read.
        const unsigned long last = ERR_peek_last_error();
        if (added > 0 && !failed && ERR_GET_REASON(last) == PEM_R_NO_START_LINE)
            ERR_clear_error();
        // Each block must yield at least one certificate with no leftover error; an unfinished
        // block from Split yields none, so the first bad block decides the reason for the whole
        // client.
        if (failed || added == 0 || ERR_peek_error() != 0)
            return "add_certificate_authority: " + _OpenSslReason();
    }
    // An empty result means every block was added; _OnSslContext reads anything else as the reason
    // to abort.
    return std::string();
}

// The default trust locations libcurl would load for every connection, read once: parsing the
// system bundle anew for each of many parallel connections costs more than the transfers.
void _AddDefaultLocations(X509_STORE* store)
{
    // Both stay null when the version check leaves the queries out or libcurl reports no location,
    // and OpenSSL's default paths are used instead.
    const char* file = nullptr;
    const char* folder = nullptr;
    CURL* probe = curl_easy_init();
#if LIBCURL_VERSION_NUM >= 0x075400
    if (probe != nullptr) {
        char* text = nullptr;
        // The returned texts belong to the probe handle, which is why it is cleaned up only after
        // both loads.
        if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &text) == CURLE_OK)
            file = text;
        text = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &text) == CURLE_OK)
            folder = text;
    }
#endif
    // A location that cannot be read only leaves fewer roots to trust.
    if (file == nullptr && folder == nullptr)
        X509_STORE_set_default_paths(store);
    if (file != nullptr)
        X509_STORE_load_locations(store, file, nullptr);
    if (folder != nullptr)
        X509_STORE_load_locations(store, nullptr, folder);
    // Failed loads must not leave errors queued for _AddRoots's checks on this thread.
    ERR_clear_error();
    if (probe != nullptr)
        curl_easy_cleanup(probe);
}

// Gives the connection's TLS context the client's trust store: the default locations and the
// in-memory roots.
CURLcode _OnSslContext(CURL*, void* sslContext, void* user)
{
    // Called for each TLS handshake of a verified connection; with a recorded root failure, no
    // connection proceeds with partial trust.
    auto* exchange = static_cast<_Exchange*>(user);
    if (!exchange->trustError->empty()) {
        exchange->callbackError = *exchange->trustError;
        return CURLE_ABORTED_BY_CALLBACK;
    }
    // The context takes its own reference, so one store is shared by every connection and freed
    // only by ~HttpClient.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), exchange->trustStore);
    return CURLE_OK;
}

// Let unique_ptr free header lists and MIME trees on every return path, exceptions included.
struct _SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct _MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// curl_slist_append returns null on failure and leaves the old list alone.
void _Append(std::unique_ptr<curl_slist, _SlistDeleter>& list, const std::string& line)
{
    // With a non-null list libcurl returns the same head, so the pointer is released before reset;
    // resetting without release would free the list that was just extended.
    curl_slist* appended = curl_slist_append(list.get(), line.c_str());
    if (appended == nullptr)
        throw CppUtils::OrvaneException("Out of memory while building a request");
    list.release();
    list.reset(appended);
}

} // namespace

HttpTransportException::HttpTransportException(int curlCode, const std::string& message)
    : OrvaneException(message), _code(curlCode)
{
}

bool HttpTransportException::IsTimeout() const
{
    return _code == CURLE_OPERATION_TIMEDOUT;
}

HttpResponse::HttpResponse(int status, std::string statusMessage,
                           std::vector<std::pair<std::string, std::string>> headers, std::string body)
    : _status(status), _statusMessage(std::move(statusMessage)), _headers(std::move(headers)), _body(std::move(body))
{
}

// Accessors other than Failed and Error throw for such a response, so its empty status and fields
// are never read.
HttpResponse::HttpResponse(HttpTransportException error) : _error(std::move(error)) {}

void HttpResponse::_ThrowIfFailed() const
{
    // Throws a copy of the stored error on every call; the response stays failed.
    if (_error)
        throw *_error;
}

int HttpResponse::Status() const
{
    _ThrowIfFailed();
    return _status;
}

const std::string& HttpResponse::StatusMessage() const
{
    _ThrowIfFailed();
    return _statusMessage;
}

const std::string& HttpResponse::Body() const
{
    _ThrowIfFailed();
    return _body;
}

// Linear scan; a missing header and one with an empty value both give an empty text.
std::string HttpResponse::Header(const std::string& name) const
{
    _ThrowIfFailed();
    for (const auto& [key, value] : _headers)
        if (_EqualsIgnoringCase(key, name))
            return value;
    return std::string();
}

HttpClient::HttpClient(HttpClientOptions options) : _options(std::move(options))
{
    // libcurl must be initialised before any handle is made, including the probe in
    // _AddDefaultLocations.
    _InitializeCurlOnce();
    if (_options.trustedRootsPem)
        _rootBlocks = PemCertificateBlocks::Split(*_options.trustedRootsPem);
    // Mirrors verifyChain in _Send: a store exists exactly when chains are verified, otherwise
    // _trustStore stays null.
    if (_options.verifyPeer || _options.trustedRootsPem) {
        X509_STORE* store = X509_STORE_new();
        if (store == nullptr)
            throw CppUtils::OrvaneException("Out of memory while setting up TLS trust");
        _trustStore = store;
        _AddDefaultLocations(store);
        // Recorded instead of thrown, so construction succeeds and each verified request fails
        // with this reason.
        _trustError = _AddRoots(store, _rootBlocks);
    }
}

HttpClient::~HttpClient()
{
    // Only pooled handles are cleaned here; freeing a null store is a no-op in OpenSSL.
    for (void* handle : _idleHandles)
        curl_easy_cleanup(handle);
    X509_STORE_free(static_cast<X509_STORE*>(_trustStore));
}

// The lock covers only the pool; LIFO order hands out the most recently used handle.
void* HttpClient::_TakeHandle() const
{
    if (_options.reuseConnections) {
        std::lock_guard<std::mutex> lock(_idleMutex);
        if (!_idleHandles.empty()) {
            void* handle = _idleHandles.back();
            _idleHandles.pop_back();
            // Options go back to their defaults; the handle's open connections stay.
            curl_easy_reset(handle);
            return handle;
        }
    }
    // May return null, which _Send turns into a failed response.
    return curl_easy_init();
}

// Without pooling, or after a failed exchange, cleanup closes the handle's connections.
void HttpClient::_ReturnHandle(void* handle, bool reusable) const
{
    if (handle == nullptr)
        return;
    if (_options.reuseConnections && reusable) {
        std::lock_guard<std::mutex> lock(_idleMutex);
        _idleHandles.push_back(handle);
        return;
    }
    curl_easy_cleanup(handle);
}

HttpResponse HttpClient::Send(const HttpRequest& request) const
{
    // The exception is rethrown only after _Send has returned, so its handle was already closed.
    std::exception_ptr bodyFailure;
    HttpResponse response = _Send(request, bodyFailure);
    if (bodyFailure)
        std::rethrow_exception(bodyFailure);
    return response;
}

HttpResponse HttpClient::_Send(const HttpRequest& request, std::exception_ptr& bodyFailure) const
{
    // Anything thrown while building the request, such as a failed header append, becomes a failed
    // response instead of escaping.
    try {
        // The handle goes back to the pool only after a clean exchange; any failure closes it.
        bool reusable = false;
        auto returnHandle = [this, &reusable](CURL* taken) { _ReturnHandle(taken, reusable); };
        // The deleter reads reusable when the handle is released, so setting it just before the
        // successful return pools the handle while every earlier return or throw closes it;
        // unique_ptr never calls it for a null handle.
        std::unique_ptr<CURL, decltype(returnHandle)> curl(static_cast<CURL*>(_TakeHandle()), returnHandle);
        if (!curl)
            return HttpResponse(HttpTransportException(CURLE_FAILED_INIT, "Unable to create an HTTP request"));

        // The exchange and error buffer live on this frame and must outlive curl_easy_perform.
        _Exchange exchange;
        exchange.trustStore = static_cast<X509_STORE*>(_trustStore);
        exchange.trustError = &_trustError;
        // Example: a request cap of 0 falls back to the options' default of 16 MiB.
        exchange.maxReplyBytes = request.maxReplyBytes ? request.maxReplyBytes : _options.maxReplyBytes;
        char errorBuffer[_ERROR_BUFFER_SIZE] = {0};

        CURL* handle = curl.get();
        curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
        // Keeps libcurl from using signals, which is required when several threads perform
        // transfers.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        // Any other scheme in the URL fails at perform instead of being fetched.
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
        // Direct connections only, like the rest of the application; reason phrases need HTTP/1.1.
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
        curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        // Covers the whole exchange, connecting included; hitting it gives
        // CURLE_OPERATION_TIMEDOUT, which IsTimeout reports.
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, _options.timeoutMs);
        curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, _options.reuseConnections ? 0L : 1L);
        // Sets the lowest accepted TLS version, not the only one.
        curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &_OnBody);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &_OnHeader);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
        if (request.abandonWhen) {
            exchange.abandonWhen = &request.abandonWhen;
            curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &_OnProgress);
            curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
            // libcurl calls the progress callback only with NOPROGRESS off.
            curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        }

        // Given roots force chain verification; the host name is checked when verifyPeer is set.
        const bool verifyChain = _options.verifyPeer || _options.trustedRootsPem.has_value();
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, verifyChain ? 1L : 0L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, _options.verifyPeer ? 2L : 0L);
        if (verifyChain) {
            // The client's own store replaces the locations libcurl would read for each connection.
            curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
            curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
            curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &_OnSslContext);
            curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &exchange);
        }

        std::unique_ptr<curl_slist, _SlistDeleter> headers;
        bool hasContentType = false;
        for (const auto& [name, value] : request.headers) {
            _Append(headers, name + ": " + value);
            // Tracked so the body branches below only suppress libcurl's default type when the
            // caller gave none.
            hasContentType = hasContentType || _EqualsIgnoringCase(name, "Content-Type");
        }
        // No "Expect: 100-continue" round trip before bodies.
        _Append(headers, "Expect:");

        std::unique_ptr<curl_mime, _MimeDeleter> mime;
        std::vector<std::unique_ptr<curl_slist, _SlistDeleter>> partHeaders;
        // Method names compare case-sensitively, so "post" or "PATCH" is refused before any
        // transfer; DELETE sends no body even when one is set.
        const bool sendsBody = request.method == "POST" || request.method == "PUT";
        if (request.method == "GET") {
            curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        } else if (sendsBody || request.method == "DELETE") {
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        } else {
            return HttpResponse(HttpTransportException(CURLE_UNSUPPORTED_PROTOCOL,
                                                       "Unsupported HTTP method " + request.method));
        }
        // Precedence for a body: form parts, then the streamed source, then the in-memory body.
        if (sendsBody && !request.formParts.empty()) {
            mime.reset(curl_mime_init(handle));
            for (const HttpFormPart& part : request.formParts) {
                curl_mimepart* mimePart = curl_mime_addpart(mime.get());
                curl_mime_name(mimePart, part.name.c_str());
                curl_mime_data(mimePart, part.data.data(), part.data.size());
                if (!part.fileName.empty())
                    curl_mime_filename(mimePart, part.fileName.c_str());
                if (!part.contentType.empty())
                    curl_mime_type(mimePart, part.contentType.c_str());
                if (!part.headers.empty()) {
                    partHeaders.emplace_back();
                    for (const std::string& line : part.headers)
                        _Append(partHeaders.back(), line);
                    // Ownership stays with partHeaders (0 passed), which lives until perform
                    // returns, so each part's list outlives the transfer.
                    curl_mime_headers(mimePart, partHeaders.back().get(), 0);
                }
            }
            curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());
        } else if (sendsBody && request.bodySource) {
            // Streamed from the source as libcurl's buffer empties: no copy of the whole body is ever made.
            exchange.bodySource = &*request.bodySource;
            const auto size = static_cast<curl_off_t>(request.bodySource->size);
            // PUT uploads declare their size with INFILESIZE, POST with POSTFIELDSIZE; both then
            // read through _OnReadBody.
            if (request.method == "PUT") {
                curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
                curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, size);
            } else {
                curl_easy_setopt(handle, CURLOPT_POST, 1L);
                curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, size);
            }
            curl_easy_setopt(handle, CURLOPT_READFUNCTION, &_OnReadBody);
            curl_easy_setopt(handle, CURLOPT_READDATA, &exchange);
            // Lets libcurl rewind the source when it must send the request again.
            curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &_OnSeekBody);
            curl_easy_setopt(handle, CURLOPT_SEEKDATA, &exchange);
            if (!hasContentType)
                _Append(headers, "Content-Type:");
        } else if (sendsBody) {
            // The explicit size keeps NUL bytes in the body from cutting it short; libcurl reads
            // the body's bytes in place, so the request must stay unchanged until perform returns.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
            // Without a type of the caller's, send none (libcurl would add a form type).
            if (!hasContentType)
                _Append(headers, "Content-Type:");
        }
        // Set only after every append, because a body branch may add the Content-Type line last.
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

        const CURLcode code = curl_easy_perform(handle);
        // A body failure wins over any other error; the response built here is dropped by Send,
        // which rethrows.
        if (exchange.bodyFailure) {
            bodyFailure = exchange.bodyFailure;
            return HttpResponse(HttpTransportException(code, "request body could not be read"));
        }
        if (code != CURLE_OK) {
            // Precedence: a callback's reason (size cap, abandonment, trust failure), then
            // libcurl's detailed text, then the generic text for the code.
            std::string message = !exchange.callbackError.empty() ? exchange.callbackError
                                  : errorBuffer[0] != '\0'         ? std::string(errorBuffer)
                                                                   : std::string(curl_easy_strerror(code));
            HttpTransportException error(code, message);
            // Where it failed, for whoever reports it; never the query, which may hold a token.
            error.SetInfo("Url", Url::WithoutQuery(request.url));
            return HttpResponse(std::move(error));
        }
        long status = 0;
        // Reads the last status line's code, matching the status message and headers kept by
        // _OnHeader.
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        reusable = true;
        return HttpResponse(static_cast<int>(status), std::move(exchange.statusMessage), std::move(exchange.headers),
                            std::move(exchange.body));
    } catch (const HttpTransportException& e) {
        return HttpResponse(e);
    } catch (const std::exception& e) {
        return HttpResponse(HttpTransportException(CURLE_FAILED_INIT, e.what()));
    }
}

} // namespace Orvane::LibLocker
