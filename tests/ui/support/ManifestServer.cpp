#include "ManifestServer.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <cstdlib>

namespace Orvane::Test {

ManifestServer::ManifestServer()
{
    const std::string key = _dir / "key.pem";
    const std::string certificate = _dir / "certificate.pem";
    std::string output;
    // Both paths are shell-quoted because the command line goes through a shell.
    EXPECT_EQ(RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                         "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " + ShellQuote(key) +
                             " -out " + ShellQuote(certificate),
                         &output),
              0)
        << output;

    // Trusted beside whatever roots the test trusts already (the stand-in's).
    const std::string roots = _dir / "roots.pem";
    // When the previous roots file does not end in a newline, one is added so its last PEM block
    // does not run into the new certificate.
    std::string trusted;
    if (const char* previous = std::getenv("ORVANE_EXTRA_ROOT_CERTS")) {
        _previousRoots = previous;
        trusted = ReadFileBytes(previous);
        if (!trusted.empty() && trusted.back() != '\n')
            trusted += '\n';
    }
    trusted += ReadFileBytes(certificate);
    QFile rootsFile(QString::fromStdString(roots));
    EXPECT_TRUE(rootsFile.open(QIODevice::WriteOnly));
    rootsFile.write(QByteArray::fromStdString(trusted));
    rootsFile.close();
    setenv("ORVANE_EXTRA_ROOT_CERTS", roots.c_str(), 1);

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(ReadFileBytes(certificate)), QSsl::Pem));
    configuration.setPrivateKey(QSslKey(QByteArray::fromStdString(ReadFileBytes(key)), QSsl::Ec, QSsl::Pem));
    // Clients are not asked for certificates.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    _server.setSslConfiguration(configuration);
    EXPECT_TRUE(_server.listen(QHostAddress::LocalHost));
    QObject::connect(&_server, &QTcpServer::pendingConnectionAvailable, [this]() { _OnConnection(); });
}

ManifestServer::~ManifestServer()
{
    if (_previousRoots)
        setenv("ORVANE_EXTRA_ROOT_CERTS", _previousRoots->c_str(), 1);
    else
        unsetenv("ORVANE_EXTRA_ROOT_CERTS");
}

void ManifestServer::Serve(int status, const QByteArray& body)
{
    _status = status;
    _body = body;
}

QString ManifestServer::SiteUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1/downloads").arg(_server.serverPort());
}

void ManifestServer::_OnConnection()
{
    // The loop takes every queued connection, not only the one that raised the signal.
    while (auto* socket = qobject_cast<QSslSocket*>(_server.nextPendingConnection())) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket]() { _OnReadable(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket]() {
            // The socket's buffer is dropped on disconnect. deleteLater is used because the socket
            // is still inside its own signal.
            _pending.erase(socket);
            socket->deleteLater();
        });
        // Data may have arrived before readyRead was connected, and that signal would not come
        // again for it.
        if (socket->bytesAvailable() > 0)
            _OnReadable(socket);
    }
}

void ManifestServer::_OnReadable(QSslSocket* socket)
{
    QByteArray& pending = _pending[socket];
    pending += socket->readAll();
    // Requests are read until the blank line ending the headers; any request body is ignored.
    if (!pending.contains("\r\n\r\n"))
        return;
    // For example, "GET /downloads/versions.json HTTP/1.1".
    _requests.push_back(pending.left(pending.indexOf("\r\n")));
    pending.clear();
    // Any status other than 200 gets the reason "Error", so a 404 goes out as "HTTP/1.1 404
    // Error".
    const QByteArray reason = _status == 200 ? "OK" : "Error";
    socket->write("HTTP/1.1 " + QByteArray::number(_status) + " " + reason + "\r\nContent-Type: application/json\r\n"
                  "Content-Length: " + QByteArray::number(_body.size()) + "\r\nConnection: close\r\n\r\n" + _body);
    socket->disconnectFromHost();
    // Counted when written, not when the client has read it.
    ++_replies;
}

} // namespace Orvane::Test
