#pragma once

#include <CppUtils/DateTime.h>
#include <CppUtils/Uuid.h>

#include <openssl/x509.h>

#include <string>

namespace Orvane::LibLocker {

// Checks of what the web service hands the encrypter: the company certificate that receives the KDMs and
// the documents it signed with that certificate.
class SigningChecks {
public:
    enum class DocumentKind { Cpl, Pkl, Kdm };

    // "CPL", "PKL", "KDM".
    static const char* GetKindName(DocumentKind kind);

    // The recipient (the chain's first certificate) is valid at the issue date, holds an RSA key and
    // verifies, at the issue date, through the chain's other certificates to the chain's own root.
    // Throws InvalidParameterException "Recipient certificate ..." naming the reason.
    static void CheckRecipientCertificate(const std::string& chainPem, const X509* recipient,
                                          const CppUtils::DateTime& issueDate);

    // The signed text loads as a document of the kind, its root id is the id sent, it names a signer and
    // its enveloped signature verifies with the signer certificate, which must be `signer` itself (any
    // signer when `signer` is null).
    // Throws OrvaneException naming the reason. A signed text that does not load is the web service's fault
    // only when the text sent for signing (`sentXml`, empty when none was sent) loads; else the failure
    // names the document written for signing.
    static void CheckSignedDocument(DocumentKind kind, const std::string& xml, const CppUtils::Uuid& expectedId,
                                    const X509* signer, const std::string& sentXml = std::string());
};

} // namespace Orvane::LibLocker
