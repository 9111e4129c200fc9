#pragma once

#include "ConnectionThreads.h"
#include "FaultSwitches.h"
#include "RequestLog.h"
#include "StoreUploads.h"

#include <udt/udt.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace Orvane::StandIn {

// The store's UDT server on 127.0.0.1: per connection one JSON header {"uploadId", "assetId", "offset",
// "version"}, one JSON reply ({"status": "ok"} or a "message"), then the asset's bytes from the offset.
class UdtServer {
public:
    UdtServer(StoreUploads& uploads, FaultSwitches& faults, RequestLog& log);
    ~UdtServer();
    UdtServer(const UdtServer&) = delete;
    UdtServer& operator=(const UdtServer&) = delete;

    int Port() const { return _port; }
    void Start();
    void Stop();


private:
    // Opens the listener on the port (0: any); throws std::runtime_error.
    void _OpenListener(int port);
    void _AcceptLoop();
    void _Serve(int socket);
    void _Reply(int socket, const std::string& json);

    StoreUploads& _uploads;
    FaultSwitches& _faults;
    RequestLog& _log;
    std::mutex _listenerMutex;
    int _listener = -1;
    int _port = 0;
    std::atomic<bool> _stopping{false};
    std::thread _acceptThread;
    ConnectionThreads<UDTSOCKET> _connections;
};

} // namespace Orvane::StandIn
