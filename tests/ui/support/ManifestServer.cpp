#include "ManifestServer.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

namespace Orvane::Test {

ManifestServer::ManifestServer()
{
    EXPECT_TRUE(_server.listen(QHostAddress::LocalHost));
    QObject::connect(&_server, &QTcpServer::newConnection, [this]() { _OnConnection(); });
}

ManifestServer::~ManifestServer() = default;

void ManifestServer::Serve(int status, const QByteArray& body)
{
    _status = status;
    _body = body;
}

QString ManifestServer::SiteUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/downloads").arg(_server.serverPort());
}

void ManifestServer::_OnConnection()
{
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket]() { _OnReadable(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket]() {
            _pending.erase(socket);
            socket->deleteLater();
        });
    }
}

void ManifestServer::_OnReadable(QTcpSocket* socket)
{
    QByteArray& pending = _pending[socket];
    pending += socket->readAll();
    if (!pending.contains("\r\n\r\n"))
        return;
    _requests.push_back(pending.left(pending.indexOf("\r\n")));
    pending.clear();
    const QByteArray reason = _status == 200 ? "OK" : "Error";
    socket->write("HTTP/1.1 " + QByteArray::number(_status) + " " + reason + "\r\nContent-Type: application/json\r\n"
                  "Content-Length: " + QByteArray::number(_body.size()) + "\r\nConnection: close\r\n\r\n" + _body);
    socket->disconnectFromHost();
    ++_replies;
}

} // namespace Orvane::Test
