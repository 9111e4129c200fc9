/*
 * Binds a UDP socket to a free loopback port on construction. Messages runs the event loop while
 * copying arriving datagrams into a list, then returns each datagram with its syslog header
 * removed.
 */
#include "LogCollector.h"

#include "UiTest.h"

#include <QNetworkDatagram>

namespace Orvane::Test {

LogCollector::LogCollector()
{
    EXPECT_TRUE(_socket.bind(QHostAddress::LocalHost, 0));
}

void LogCollector::_Drain()
{
    while (_socket.hasPendingDatagrams())
        _datagrams.push_back(_socket.receiveDatagram().data());
}

std::vector<QByteArray> LogCollector::Messages(std::size_t count)
{
    WaitUntil([&]() {
        _Drain();
        return _datagrams.size() >= count;
    }, 5000);
    // Once enough datagrams have arrived, the loop runs another 100 ms, so late extra datagrams
    // are caught too and a test can see more than count.
    ProcessEventsFor(100);
    _Drain();
    std::vector<QByteArray> messages;
    for (const QByteArray& datagram : _datagrams)
        messages.push_back(MessagePart(datagram));
    return messages;
}

QByteArray LogCollector::MessagePart(const QByteArray& datagram)
{
    // This skips seven spaces. In "<PRI>1 TIME HOST IDENT PID MSGID - MESSAGE", the seventh space
    // is the one before MESSAGE, so at ends on its first byte; an empty result comes back when at
    // ends at 0.
    int at = 0;
    for (int field = 0; field < 7 && at >= 0; ++field)
        at = datagram.indexOf(' ', at) + 1;
    return at > 0 ? datagram.mid(at) : QByteArray();
}

} // namespace Orvane::Test
