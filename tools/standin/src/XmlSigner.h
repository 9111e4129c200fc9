#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Orvane::StandIn {

// Signs CPLs, PKLs and KDMs as a D-Cinema signer does: a Signer element naming the certificate and an
// enveloped ds:Signature whose key information carries the whole chain, leaf first, each certificate
// with its issuer and serial number. SMPTE documents get RSA-SHA256, Interop ones RSA-SHA1.
class XmlSigner {
public:
    enum class Kind { Cpl, Pkl, Kdm };

    struct Identity {
        Kind kind;
        std::string id;   // the document's Id (a KDM's MessageId) as a lower-case UUID without "urn:uuid:"
    };

    struct SignedDocument {
        Kind kind;
        std::string id;   // the document's Id (a KDM's MessageId) as a lower-case UUID without "urn:uuid:"
        std::string xml;
    };

    // certsDir holds leaf.key and chain.pem (any order; the leaf is the certificate of the key).
    explicit XmlSigner(const std::string& certsDir);
    ~XmlSigner();

    // Throws std::invalid_argument with a message for the client when the text is no document it signs.
    SignedDocument Sign(const std::string& xml) const;

    // What a document is, without signing it; throws std::invalid_argument like Sign.
    static Identity Identify(const std::string& xml);

    // The certificate chain as PEM, leaf first.
    const std::string& ChainPem() const { return _chainPem; }

    static std::string KindName(Kind kind);

private:
    struct Certificate {
        std::string issuerName;   // RFC 2253
        std::string serialNumber; // decimal
        std::string base64Der;
    };

    std::string _keyPem;
    std::string _chainPem;
    std::vector<Certificate> _chain;
    mutable std::mutex _mutex;
};

} // namespace Orvane::StandIn
