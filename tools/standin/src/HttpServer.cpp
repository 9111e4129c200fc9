/*
 * Runs a blocking HTTP or HTTPS server. One thread accepts on a system-chosen loopback port and
 * hands each socket to its own connection thread. That thread does the TLS handshake when a
 * context was given, then reads requests, passes them to the handler and writes the replies until
 * the client or the server stops. All threads share the atomic stopping flag. Stop sets it first,
 * shuts descriptors down so blocked calls return, and joins the accept thread before stopping the
 * connections.
 */
#include "HttpServer.h"

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <sys/socket.h>

namespace Orvane::StandIn {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {
// Chunk uploads carry whole chunks in one request.
constexpr std::uint64_t MAX_BODY_BYTES = 512ull * 1024 * 1024;
}

HttpServer::HttpServer(std::shared_ptr<asio::ssl::context> tls, Handler handler)
    : _tls(std::move(tls)), _handler(std::move(handler)), _acceptor(_io) {
    // Port 0 lets the system pick a free port, which is read back after bind, so Port and BaseUrl
    // are valid right after construction and clients can already queue before Start.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    _acceptor.open(endpoint.protocol());
    _acceptor.set_option(tcp::acceptor::reuse_address(true));
    _acceptor.bind(endpoint);
    _acceptor.listen();
    _port = _acceptor.local_endpoint().port();
}

HttpServer::~HttpServer() { Stop(); }

std::string HttpServer::BaseUrl() const {
    return (_tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(_port);
}

void HttpServer::Start() { _acceptThread = std::thread([this] { _AcceptLoop(); }); }

void HttpServer::Stop() {
    // exchange makes Stop run only once, so the destructor's call after an explicit Stop returns
    // at once.
    if (_stopping.exchange(true)) {
        return;
    }
    // Shutting the descriptors down wakes the threads blocked in accept and read.
    ::shutdown(_acceptor.native_handle(), SHUT_RDWR);
    if (_acceptThread.joinable()) {
        _acceptThread.join();
    }
    _connections.StopAll([](const std::shared_ptr<tcp::socket>& socket) {
        ::shutdown(socket->native_handle(), SHUT_RDWR);
    });
    boost::system::error_code ignored;
    // The acceptor is closed only after the accept thread has been joined, so no accept call can
    // be using it.
    _acceptor.close(ignored);
}

void HttpServer::_AcceptLoop() {
    while (!_stopping) {
        auto socket = std::make_shared<tcp::socket>(_io);
        boost::system::error_code ec;
        _acceptor.accept(*socket, ec);
        // A failed accept is retried while the server runs; during Stop, the shut-down acceptor
        // makes accept fail and the loop ends.
        if (ec) {
            if (_stopping) {
                return;
            }
            continue;
        }
        // Headers and body leave in separate writes: without this the body waits for the client's delayed
        // acknowledgement (40 ms per reply on loopback).
        socket->set_option(tcp::no_delay(true), ec);
        // A false result from Start ends the accept loop.
        if (!_connections.Start(socket, [this, socket] { _Serve(socket); })) {
            return;
        }
    }
}

void HttpServer::_Serve(std::shared_ptr<tcp::socket> socket) {
    try {
        if (_tls) {
            // The TLS stream wraps the socket by reference, so _Serve still holds the socket and
            // closes it at the end.
            asio::ssl::stream<tcp::socket&> stream(*socket, *_tls);
            boost::system::error_code ec;
            stream.handshake(asio::ssl::stream_base::server, ec);
            if (ec) {
                return; // e.g. a client that refuses our certificate
            }
            _ServeRequests(stream);
            // The TLS close is attempted once the request loop ends, and its error is ignored.
            stream.shutdown(ec);
        } else {
            _ServeRequests(*socket);
        }
    } catch (const std::exception&) {
        // A broken connection ends only itself.
    }
    boost::system::error_code ignored;
    socket->close(ignored);
}

template <class Stream> void HttpServer::_ServeRequests(Stream& stream) {
    // The context is built once per connection from this listener's base URL.
    RequestContext context{BaseUrl()};
    // The buffer lives across requests, so bytes of a pipelined next request that were read along
    // with this one are not lost.
    beast::flat_buffer buffer;
    while (!_stopping) {
        http::request_parser<http::string_body> parser;
        // A body above 512 MiB makes the read fail, and the connection is closed without a reply.
        parser.body_limit(MAX_BODY_BYTES);
        boost::system::error_code ec;
        http::read_header(stream, buffer, parser, ec);
        if (ec) {
            return;
        }
        // The headers are read first so that a client waiting on "Expect: 100-continue" gets the
        // interim 100 reply before it sends the body.
        if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
            http::response<http::empty_body> proceed{http::status::continue_, parser.get().version()};
            http::write(stream, proceed, ec);
            if (ec) {
                return;
            }
        }
        http::read(stream, buffer, parser, ec);
        if (ec) {
            return;
        }
        Request request = parser.release();
        Response response;
        try {
            // A handler that throws ConnectionDropped ends the connection unanswered; any other
            // exception becomes a 500 JSON reply carrying the exception's text.
            response = _handler(request, context);
        } catch (const ConnectionDropped&) {
            return;
        } catch (const std::exception& error) {
            response = MakeJsonMessage(request, Status::internal_server_error, error.what());
        }
        http::write(stream, response, ec);
        // A reply whose keep-alive is off ends the connection once it has been written.
        if (ec || !response.keep_alive()) {
            return;
        }
    }
}

} // namespace Orvane::StandIn
