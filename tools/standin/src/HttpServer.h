#pragma once

#include "ConnectionThreads.h"
#include "Http.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace Orvane::StandIn {

// An HTTP or HTTPS server on a loopback port chosen by the system; one thread per connection.
class HttpServer {
public:
    using Handler = std::function<Response(const Request&, const RequestContext&)>;

    // Without a TLS context the server speaks plain HTTP on 127.0.0.1; with one, HTTPS for "localhost".
    HttpServer(std::shared_ptr<boost::asio::ssl::context> tls, Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    unsigned short Port() const { return _port; }
    std::string BaseUrl() const;

    void Start();
    // Closes the listener and every open connection and waits for their threads.
    void Stop();

private:
    void _AcceptLoop();
    void _Serve(std::shared_ptr<boost::asio::ip::tcp::socket> socket);
    template <class Stream> void _ServeRequests(Stream& stream);

    std::shared_ptr<boost::asio::ssl::context> _tls;
    Handler _handler;
    boost::asio::io_context _io;
    boost::asio::ip::tcp::acceptor _acceptor;
    unsigned short _port = 0;
    std::atomic<bool> _stopping{false};
    std::thread _acceptThread;
    ConnectionThreads<std::shared_ptr<boost::asio::ip::tcp::socket>> _connections;
};

} // namespace Orvane::StandIn
