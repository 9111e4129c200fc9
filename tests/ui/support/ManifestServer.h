#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpServer>

#include <map>
#include <memory>
#include <vector>

class QTcpSocket;

namespace Orvane::Test {

// A small plain-HTTP download site on loopback: answers every GET with the status and body it was
// given, and closes the connection.
class ManifestServer {
public:
    ManifestServer();
    ~ManifestServer();

    void Serve(int status, const QByteArray& body);
    // Base address of the site, e.g. "http://127.0.0.1:PORT/downloads".
    QString SiteUrl() const;
    int Port() const { return _server.serverPort(); }
    // Request lines received ("GET /downloads/versions.json HTTP/1.1") and replies sent.
    const std::vector<QByteArray>& Requests() const { return _requests; }
    int Replies() const { return _replies; }

private:
    void _OnConnection();
    void _OnReadable(QTcpSocket* socket);

    QTcpServer _server;
    int _status = 404;
    QByteArray _body;
    std::map<QTcpSocket*, QByteArray> _pending;
    std::vector<QByteArray> _requests;
    int _replies = 0;
};

} // namespace Orvane::Test
