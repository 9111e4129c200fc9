#pragma once

#include <QByteArray>
#include <QUdpSocket>

#include <vector>

namespace Orvane::Test {

// A remote-syslog log collector on a loopback UDP port.
class LogCollector {
public:
    LogCollector();
    int Port() const { return _socket.localPort(); }

    // The message parts of the datagrams received so far, waiting (with the event loop running)
    // until at least count of them are there or a few seconds have passed.
    std::vector<QByteArray> Messages(std::size_t count);
    const std::vector<QByteArray>& Datagrams() const { return _datagrams; }

    // Remote syslog framing: "<PRI>1 TIME HOST IDENT PID MSGID - MESSAGE".
    static QByteArray MessagePart(const QByteArray& datagram);

private:
    void _Drain();

    QUdpSocket _socket;
    std::vector<QByteArray> _datagrams;
};

} // namespace Orvane::Test
