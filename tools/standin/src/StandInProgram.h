#pragma once

#include "AccountService.h"
#include "ControlChannel.h"
#include "DownloadSite.h"
#include "FaultSwitches.h"
#include "HttpServer.h"
#include "RequestLog.h"
#include "ServiceRouter.h"
#include "StopSignal.h"
#include "StoreService.h"
#include "StoreUploads.h"
#include "UdpBlackHole.h"
#include "UdtServer.h"
#include "TestCertificates.h"
#include "TokenRegistry.h"
#include "WebService.h"
#include "XmlSigner.h"

#include <memory>
#include <string>
#include <vector>

namespace Orvane::StandIn {

// The whole stand-in: certificates, services, listeners and the control channel.
class StandInProgram {
public:
    // Writes the root certificate files into stateDir and throws if it cannot write them.
    StandInProgram(const std::string& stateDir, const std::string& certsDir, StopSignal& stop);
    ~StandInProgram();

    // Starts every listener and then writes standin.json.
    void Start();
    // Can be called more than once; the destructor calls it as well.
    void Stop();
    // Demo runs: sign-ins approve themselves after the delay.
    void ApproveSignInsAfter(std::chrono::milliseconds delay) { _account.ApproveAfter(delay); }

private:
    void _CreateCertificates();
    void _AddControlEndpoints();
    // Switches for the answers of real services that clients must take (StandInVariants.cpp).
    void _AddVariantEndpoints();
    void _WriteStateFile() const;
    std::shared_ptr<boost::asio::ssl::context> _TlsContext(const CertificateAndKey& server, const CertificateAndKey& issuer) const;

    std::string _stateDir;
    std::string _certsDir;
    StopSignal& _stop;
    RequestLog _log;
    FaultSwitches _faults;
    TokenRegistry _tokens;
    AccountService _account;
    XmlSigner _signer;
    WebService _web;
    DownloadSite _downloads;
    StoreUploads _uploads;
    StoreService _store;
    std::unique_ptr<UdtServer> _udt;
    // Set only while UDP is blocked; the store then uses its port instead of the real UDT server's
    // port.
    std::unique_ptr<UdpBlackHole> _udpBlackHole;
    ServiceRouter _router;
    ControlChannel _control;
    CertificateAndKey _rootCa, _serverCert, _untrustedCa, _untrustedCert, _wrongNameCert;
    std::vector<std::unique_ptr<HttpServer>> _listeners;
    HttpServer* _accountListener = nullptr;
    HttpServer* _apiListener = nullptr;
    HttpServer* _storeListener = nullptr;
    HttpServer* _untrustedListener = nullptr;
    HttpServer* _wrongNameListener = nullptr;
    HttpServer* _controlListener = nullptr;
    HttpServer* _secondAccountListener = nullptr;
};

} // namespace Orvane::StandIn
