/*
 * Implements the store client's shared plumbing: upload ID checks, JSON quoting and exact integer
 * parsing, and HTTP sending that adds the auth header, refreshes it on 401 and repeats time-outs.
 * On top of these sit a retry loop with a doubling pause and status reporting that lets the user
 * stop the upload. Fetching the UDT endpoint checks every field of the reply. The time of the last
 * progress feeds both _RetryTimeExceeded and the pause that _NextPause grows. The public
 * OrvaneStoreClient forwards to Impl.
 */
#include "store/OrvaneStoreClientImpl.h"

#include <LibLocker/ClientUtils.h>
#include <LibLocker/DralikClient.h>
#include <LibLocker/Url.h>

#include "online/RootCertificates.h"
#include "online/UrlEncoding.h"
#include "store/ServiceReply.h"
#include "store/UdtException.h"

#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <boost/property_tree/json_parser.hpp>

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <sstream>
#include <thread>

namespace Orvane::LibLocker {

using CppUtils::StringUtils;

namespace {

// Both _Send and _WithRetries allow this many attempts in all.
const int MAX_ATTEMPTS = 4;
// Store and web-service replies are small JSON texts; nothing legitimate comes near this.
const std::size_t MAX_STORE_REPLY_BYTES = 16u * 1024u * 1024u;

} // namespace

const char* const OrvaneStoreClient::Impl::STATUS_UPLOADING = "uploading";
const char* const OrvaneStoreClient::Impl::STATUS_CANCELLED = "cancelled";
const char* const OrvaneStoreClient::Impl::STATUS_TIMED_OUT = "timed-out";
const char* const OrvaneStoreClient::Impl::STATUS_VERIFYING = "verifying";
const char* const OrvaneStoreClient::Impl::STATUS_CORRUPT = "corrupt";

// Accepts 1 to 128 letters, digits, '.', '_' or '-', but not "." or "..", which act as path
// segments.
bool IsValidUploadId(const std::string& uploadId)
{
    if (uploadId.empty() || uploadId.size() > 128 || uploadId == "." || uploadId == "..")
        return false;
    return std::all_of(uploadId.begin(), uploadId.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

std::string JsonQuoted(const std::string& text)
{
    std::string quoted = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\t': quoted += "\\t"; break;
        default:
            if (c < 0x20)
                quoted += StringUtils::FormatString("\\u%04x", c);
            else
                quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

// Gives a value only for an exact non-negative integer that fits 64 bits. "1.5e1" gives digits
// "15" at scale 0, so 15. "1.50e1" gives "150" at scale -1; dropping the trailing zero gives 15.
// "1.25" stays at scale -2 and is refused.
std::optional<std::uint64_t> IntegralJsonNumber(const std::string& text)
{
    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, read exactly: value = digits x 10^scale.
    const auto isDigit = [&text](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
    std::size_t at = 0;
    // '-' counts only before a digit; a lone "-" fails the digit check below.
    const bool negative = isDigit(1) && text[0] == '-';
    if (negative)
        ++at;
    if (!isDigit(at))
        return std::nullopt;
    std::string digits;
    // Only a single leading zero is read, so in "012" the '1' is left over and the end check
    // refuses it.
    if (text[at] == '0')
        digits += text[at++];
    else
        while (isDigit(at))
            digits += text[at++];
    long long scale = 0;
    if (at < text.size() && text[at] == '.') {
        // A point must be followed by a digit, so "1." is refused.
        if (!isDigit(++at))
            return std::nullopt;
        for (; isDigit(at); ++at, --scale)
            digits += text[at];
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        const bool negativeExponent = at < text.size() && text[at] == '-';
        if (at < text.size() && (text[at] == '-' || text[at] == '+'))
            ++at;
        if (!isDigit(at))
            return std::nullopt;
        // Far beyond any 64-bit value either way; the cap keeps the sum from overflowing.
        long long exponent = 0;
        for (; isDigit(at); ++at)
            exponent = std::min(exponent * 10 + (text[at] - '0'), 1000000000LL);
        scale += negativeExponent ? -exponent : exponent;
    }
    if (at != text.size())
        return std::nullopt;
    // With leading zeros gone, any zero value ("0.000", "-0", "0e5") is 0.
    digits.erase(0, digits.find_first_not_of('0'));
    if (digits.empty())
        return 0;
    // A negative value is refused only after the zero check, so "-0" is accepted.
    if (negative)
        return std::nullopt;
    while (scale < 0 && digits.back() == '0') {
        digits.pop_back();
        ++scale;
    }
    // The largest 64-bit value has 20 digits, so more digits after scaling cannot fit.
    if (scale < 0 || static_cast<long long>(digits.size()) + scale > 20)
        return std::nullopt;
    digits.append(static_cast<std::size_t>(scale), '0');
    // At equal length, comparing the strings orders them as numbers; this is the largest 64-bit
    // value.
    if (digits.size() == 20 && digits > "18446744073709551615")
        return std::nullopt;
    return std::stoull(digits);
}

bool IsRetryableFailure(const std::exception& error)
{
    // Transport and UDT failures are always retryable; a store reply decides for itself; anything
    // else is not.
    if (dynamic_cast<const HttpTransportException*>(&error) || dynamic_cast<const UdtException*>(&error) ||
        dynamic_cast<const UdtRefusalException*>(&error))
        return true;
    if (const auto* reply = dynamic_cast<const StoreReplyException*>(&error))
        return reply->IsRetryable();
    return false;
}

OrvaneStoreClient::Impl::Impl(const DralikClient& dralikClient, int maxParallelChunks)
    : _dralikClient(&dralikClient)
{
    _storeUri = ClientUtils::GetStoreUrl() + "/api";
    _authHeader = _dralikClient->GetAuthHeader();
    // The parallel chunk count is kept within MIN_PARALLEL_CHUNKS..MAX_PARALLEL_CHUNKS.
    _maxParallelChunks = std::clamp(maxParallelChunks, MIN_PARALLEL_CHUNKS, MAX_PARALLEL_CHUNKS);
    _logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("OrvaneStoreClient"));
    try {
        // Any parse failure becomes one fixed runtime_error naming the service.
        Url::Parse(_storeUri);
    } catch (const std::exception&) {
        throw std::runtime_error("Invalid OrvaneStore URL!");
    }
    _apiUri = ClientUtils::GetApiUrl() + "/v1";
    try {
        Url::Parse(_apiUri);
    } catch (const std::exception&) {
        throw std::runtime_error("Invalid OrvaneVantel URL!");
    }
    _extraRoots = ClientUtils::GetExtraRootCertificates();
    HttpClientOptions options;
    // The bundled root plus any extra roots from ClientUtils are the only roots trusted.
    options.trustedRootsPem = std::string(RootCertificates::STARFIELD_CLASS_2_CA) + _extraRoots;
    options.verifyPeer = true;
    options.timeoutMs = 30000;
    options.maxReplyBytes = MAX_STORE_REPLY_BYTES;
    // The chunk lists of a transfer are asked for many times a second: keep the connection open.
    options.reuseConnections = true;
    _client = std::make_unique<HttpClient>(options);
    // Until the first progress, the retry time limit counts from construction.
    _lastProgress = std::chrono::steady_clock::now();
}

std::string OrvaneStoreClient::Impl::_UploadPath() const
{
    return "/v1/uploads/" + UrlEncoding::Encode(uploadId);
}

HttpResponse OrvaneStoreClient::Impl::_Send(HttpRequest request) { return _Send(std::move(request), *_dralikClient); }

// Each attempt sends a copy of the request. A time-out is repeated at once, without a pause. A 401
// gets a fresh header from caller and is repeated. Any other reply, error statuses included, is
// returned as it is. When the attempts run out, the last reply is returned.
HttpResponse OrvaneStoreClient::Impl::_Send(HttpRequest request, const DralikClient& caller)
{
    const auto throwIfStopped = [&caller] {
        if (caller.IsStopped())
            throw UploadStoppedException("Upload stopped exception");
    };
    // Lets the HTTP client give up on a request in flight once the caller stops.
    request.abandonWhen = [&caller] { return caller.IsStopped(); };
    HttpResponse response(HttpTransportException(0, "no attempt made"));
    for (int attempt = 1; attempt <= MAX_ATTEMPTS; ++attempt) {
        throwIfStopped();
        LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("Calling Store API: %s %s", request.method.c_str(),
                                                           Url::WithoutQuery(request.url).c_str()));
        // A fresh copy keeps Authorization headers from piling up and carries the header refreshed
        // after a 401.
        HttpRequest attemptRequest = request;
        if (!_authHeader.empty())
            attemptRequest.headers.emplace_back("Authorization", _authHeader);
        response = _client->Send(attemptRequest);
        if (const HttpTransportException* error = response.Error()) {
            // A failure caused by a stop is reported as UploadStoppedException rather than a
            // transport error.
            throwIfStopped();
            if (error->IsTimeout() && attempt < MAX_ATTEMPTS) {
                LOG4CPLUS_WARN(_logger, "Request timed out, retrying...");
                continue;
            }
            return response;
        }
        // A 401 on the last attempt is returned like any other reply.
        if (response.Status() == 401 && attempt < MAX_ATTEMPTS) {
            try {
                _authHeader = caller.GetAuthHeader();
            } catch (const CallStoppedException&) {
                throw UploadStoppedException("Upload stopped exception");
            }
            LOG4CPLUS_DEBUG(_logger, "Expired token refreshed");
            continue;
        }
        return response;
    }
    return response;
}

void OrvaneStoreClient::Impl::_ThrowIfStopped() const
{
    if (_dralikClient->IsStopped())
        throw UploadStoppedException("Upload stopped exception");
}

HttpResponse OrvaneStoreClient::Impl::_GetResponse(const std::string& url)
{
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    return _Send(request);
}

HttpResponse OrvaneStoreClient::Impl::_PostRequest(const std::string& url, const std::string& body,
                                                   const std::string& contentType)
{
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = body;
    if (!contentType.empty())
        request.headers.emplace_back("Content-Type", contentType);
    return _Send(request);
}

HttpResponse OrvaneStoreClient::Impl::_PostForm(const std::string& url, const std::vector<HttpFormPart>& parts)
{
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.formParts = parts;
    return _Send(request);
}

// Joins the message of each entry of the reply's "errors" array, one per line. Any other failure
// to read them becomes a description; an HttpTransportException passes through unchanged.
std::string OrvaneStoreClient::Impl::_GetStoreErrorText(const HttpResponse& response)
{
    try {
        boost::property_tree::ptree tree;
        std::istringstream body(response.Body());
        boost::property_tree::read_json(body, tree);
        if (tree.empty())
            throw std::runtime_error("response body is empty");
        std::string text;
        for (const auto& error : tree.get_child("errors"))
            text += error.second.get<std::string>("message") + "\n";
        if (text.empty())
            throw std::runtime_error("no message in response");
        return text;
    } catch (const HttpTransportException&) {
        throw;
    } catch (const std::exception& error) {
        return StringUtils::FormatString("getting error from response (%s) failed: %s",
                                         response.StatusMessage().c_str(), error.what());
    }
}

StoreReplyException OrvaneStoreClient::Impl::_ReplyFailure(const HttpResponse& response, const std::string& message)
{
    // The third argument is true exactly when the body is not JSON, as _ReadJsonReply passes true
    // for a body it cannot parse.
    return StoreReplyException(response.Status(), message, !ClientUtils::IsJson(response.Body()));
}

boost::property_tree::ptree OrvaneStoreClient::Impl::_ReadJsonReply(const HttpResponse& response, const char* what)
{
    boost::property_tree::ptree tree;
    std::istringstream body(response.Body());
    try {
        boost::property_tree::read_json(body, tree);
    } catch (const boost::property_tree::json_parser_error&) {
        throw StoreReplyException(response.Status(),
                                  StringUtils::FormatString("%s: unexpected %s", what, DescribeReply(response).c_str()),
                                  true);
    }
    return tree;
}

// Runs request up to MAX_ATTEMPTS times, repeating retryable store replies and transport failures
// other than time-outs. The pause doubles up to maxRetryPause. With retryPause 1 s and
// maxRetryPause 3 s, the pauses are 1 s, 2 s, 3 s. Other exceptions propagate at once.
void OrvaneStoreClient::Impl::_WithRetries(const std::string& reportId, const std::function<void()>& request)
{
    std::chrono::milliseconds pause = timing.retryPause;
    for (int attempt = 1;; ++attempt) {
        try {
            request();
            return;
        } catch (const StoreReplyException& error) {
            if (!error.IsRetryable() || attempt >= MAX_ATTEMPTS)
                throw;
            LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Request failed, retrying: %s", error.what()));
        } catch (const HttpTransportException& error) {
            // A connection dropped without a reply; a time-out has had its attempts in _Send already.
            if (error.IsTimeout() || attempt >= MAX_ATTEMPTS)
                throw;
            LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Request got no reply, retrying: %s", error.what()));
        }
        // The pause reports status, so the user can stop during it.
        _PauseReporting(reportId, pause);
        pause = std::min(pause * 2, timing.maxRetryPause);
    }
}

void OrvaneStoreClient::Impl::_PauseReporting(const std::string& assetId, std::chrono::milliseconds pause)
{
    const auto end = std::chrono::steady_clock::now() + pause;
    // The slice is at least 1 ms, so a zero interval cannot spin.
    const auto slice = std::max(timing.stopCheckInterval, std::chrono::milliseconds(1));
    while (true) {
        // Progress -1 reports no progress. It is sent at least once even for a zero pause.
        _ReportStatus(assetId, -1);
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return;
        std::this_thread::sleep_until(std::min(end, now + slice));
    }
}

void OrvaneStoreClient::Impl::_GetUdtEndpoint(std::string& host, std::uint16_t& port, std::uint64_t& chunkSize)
{
    const char* const call = "getting UDT endpoint failed";
    const std::string url = _StorePath("/v1/udt-endpoint");
    const HttpResponse response = _GetResponse(url);
    ThrowIfNoReply(response, call);
    // A reply that is not the store's own (a page of something in between) is told as what it is, not by the
    // position where a JSON reader gave up on it.
    const bool storeReply = ClientUtils::IsJson(response.Body());
    // A non-200 JSON reply is described by the store's messages, any non-JSON reply by its method,
    // URL and content.
    if (response.Status() != 200 || !storeReply)
        throw _ReplyFailure(response, StringUtils::FormatString(
                                          "%s: %s", call,
                                          (storeReply ? _GetStoreErrorText(response)
                                                      : ClientUtils::DescribeReply("GET", url, response))
                                              .c_str()));
    host = ClientUtils::ParseJsonProperty(response.Body(), "host");
    const std::string portText = ClientUtils::ParseJsonProperty(response.Body(), "port");
    const std::string chunkText = ClientUtils::ParseJsonProperty(response.Body(), "chunkSize");
    // A dotted IPv4 address only: a name or anything else would send us to an address nobody chose.
    std::istringstream dotted(host);
    int parts = 0;
    bool valid = !host.empty() && host.size() <= 15 &&
                 host.find_first_not_of("0123456789.") == std::string::npos;
    for (std::string piece; valid && std::getline(dotted, piece, '.');) {
        valid = !piece.empty() && piece.size() <= 3 && std::stoi(piece) <= 255;
        ++parts;
    }
    if (!valid || parts != 4 || host.back() == '.')
        throw std::runtime_error("invalid UDT endpoint host: " + host);
    // Exact parsing accepts "80.0" and "8e1" as 80 but refuses "80.5".
    const std::optional<std::uint64_t> portNumber = IntegralJsonNumber(portText);
    if (!portNumber || *portNumber < 1 || *portNumber > 65535)
        throw std::runtime_error("invalid UDT endpoint port: " + portText);
    const std::optional<std::uint64_t> chunkNumber = IntegralJsonNumber(chunkText);
    // The chunk size must lie between 1 KiB and 64 MiB.
    if (!chunkNumber || *chunkNumber < 1024 || *chunkNumber > 64ull * 1024 * 1024)
        throw std::runtime_error("invalid UDT endpoint chunk size: " + chunkText);
    // Port and chunk size are written only after every check passes; host was already set above.
    port = static_cast<std::uint16_t>(*portNumber);
    chunkSize = *chunkNumber;
}

void OrvaneStoreClient::Impl::_ReportStatus(const std::string& assetId, float progress)
{
    // A status function is required, since pauses and progress always report.
    if (!statusFunction)
        throw std::bad_function_call();
    auto best = _bestProgress.find(assetId);
    // Only a new best progress for an asset counts as progress; it resets the retry clock and the
    // pause.
    if (progress >= 0 && (best == _bestProgress.end() || progress > best->second)) {
        _bestProgress[assetId] = progress;
        _NoteProgress();
    }
    bool stop = false;
    statusFunction(assetId, progress, _assetsDone, _assetsTotal, stop);
    // The status function stops the upload by setting stop.
    if (stop)
        throw UploadStoppedException("Upload stopped exception");
}

std::string OrvaneStoreClient::Impl::_GetContentDisposition(const std::string& name)
{
    // The name serves as both the form field name and the file name.
    return "form-data; name=\"" + name + "\"; filename=\"" + name + "\"";
}

void OrvaneStoreClient::Impl::_NoteProgress()
{
    _lastProgress = std::chrono::steady_clock::now();
    // With the pause at zero, the next _NextPause starts again from retryPause.
    _currentPause = std::chrono::milliseconds(0);
}

bool OrvaneStoreClient::Impl::_RetryTimeExceeded() const
{
    // Measures the time since the last real progress, not since the first failure.
    return std::chrono::steady_clock::now() - _lastProgress > timing.retryLimit;
}

std::chrono::milliseconds OrvaneStoreClient::Impl::_NextPause()
{
    // With retryPause 500 ms and maxRetryPause 4 s, the pauses are 500, 1000, 2000, 4000, 4000 ms.
    _currentPause = _currentPause.count() == 0 ? timing.retryPause
                                               : std::min(_currentPause * 2, timing.maxRetryPause);
    return _currentPause;
}

void OrvaneStoreClient::Impl::_Pause(std::chrono::milliseconds pause)
{
    std::this_thread::sleep_for(pause);
}

// Public class: forwards to the Impl.

OrvaneStoreClient::OrvaneStoreClient(const DralikClient& dralikClient, int maxParallelChunks)
    : _impl(std::make_unique<Impl>(dralikClient, maxParallelChunks))
{
}

OrvaneStoreClient::~OrvaneStoreClient() = default;

bool OrvaneStoreClient::IsUdpUploadBlocked() { return _impl->IsUdpUploadBlocked(); }

bool OrvaneStoreClient::IsUdtServerUnreachable() { return _impl->IsUdtServerUnreachable(); }

void OrvaneStoreClient::SetStatusFunction(StatusFunction statusFunction)
{
    _impl->statusFunction = std::move(statusFunction);
}

void OrvaneStoreClient::SetTiming(const Timing& timing) { _impl->timing = timing; }

void OrvaneStoreClient::UploadDcp(DcpReader& reader, bool useUdt) { _impl->UploadDcp(reader, useUdt); }

std::string OrvaneStoreClient::GetUploadId() const { return _impl->uploadId; }

bool OrvaneStoreClient::IsUploadAnnounced() const { return _impl->uploadAnnounced; }

void OrvaneStoreClient::SetUploadId(const std::string& uploadId, bool announced)
{
    // An empty ID is allowed and clears the upload. An invalid one is quoted at most 140
    // characters long in the error.
    if (!uploadId.empty() && !IsValidUploadId(uploadId))
        throw CppUtils::InvalidParameterException("invalid upload id: " + uploadId.substr(0, 140));
    _impl->uploadId = uploadId;
    // An empty ID is always marked announced.
    _impl->uploadAnnounced = announced || uploadId.empty();
}

void OrvaneStoreClient::CancelUpload() { _impl->CancelUpload(); }

} // namespace Orvane::LibLocker
