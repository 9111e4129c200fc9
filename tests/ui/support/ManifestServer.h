#pragma once

#include <TestPaths.h>

#include <QByteArray>
#include <QSslServer>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSslSocket;

namespace Orvane::Test {

// A small HTTPS download site on loopback: answers every GET with the status and body it was given, and
// closes the connection. Its certificate (made for 127.0.0.1) is trusted through ORVANE_EXTRA_ROOT_CERTS
// while the object lives: the variable names a file holding the roots it named before plus this
// certificate, and is put back by the destructor.
class ManifestServer {
public:
    ManifestServer();
    ~ManifestServer();
    ManifestServer(const ManifestServer&) = delete;
    ManifestServer& operator=(const ManifestServer&) = delete;

    void Serve(int status, const QByteArray& body);
    // Base address of the site, e.g. "https://127.0.0.1:PORT/downloads".
    QString SiteUrl() const;
    int Port() const { return _server.serverPort(); }
    // Request lines received ("GET /downloads/versions.json HTTP/1.1") and replies sent.
    const std::vector<QByteArray>& Requests() const { return _requests; }
    int Replies() const { return _replies; }

private:
    void _OnConnection();
    void _OnReadable(QSslSocket* socket);

    TempDir _dir;
    std::optional<std::string> _previousRoots;
    QSslServer _server;
    int _status = 404;
    QByteArray _body;
    std::map<QSslSocket*, QByteArray> _pending;
    std::vector<QByteArray> _requests;
    int _replies = 0;
};

} // namespace Orvane::Test
