#pragma once

namespace Orvane::LibLocker {

// Public roots the maker's services chain up to, as published (CRLF line ends).
class RootCertificates {
public:
    // Starfield Class 2 Certification Authority (Starfield Technologies, Inc.).
    static const char* const STARFIELD_CLASS_2_CA;
    // DigiCert High Assurance EV Root CA (DigiCert Inc).
    static const char* const DIGICERT_HIGH_ASSURANCE_EV_ROOT_CA;
};

} // namespace Orvane::LibLocker
