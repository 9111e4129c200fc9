#pragma once

#include <string>
#include <vector>

namespace Orvane::StandIn {

// A certificate with its private key, both as PEM text.
struct CertificateAndKey {
    std::string certificatePem;
    std::string keyPem;
};

// Throw-away certificates for the loopback HTTPS listeners, made fresh at every start.
class TestCertificates {
public:
    // A self-signed root certificate authority.
    static CertificateAndKey CreateRoot(const std::string& commonName);
    // A TLS server certificate issued by the given authority for the given names and IPv4 addresses.
    static CertificateAndKey CreateServer(const CertificateAndKey& issuer, const std::string& commonName,
                                          const std::vector<std::string>& dnsNames,
                                          const std::vector<std::string>& ipAddresses);
};

} // namespace Orvane::StandIn
