#pragma once

// Names of the product as the job library and the window show and write them.
extern const char* const APPLICATION_NAME;  // "Orvane Vantel"
extern const char* const PRODUCT_NAME;      // "Orvane Vantel"
extern const char* const COMPANY_NAME;      // "OrvaneCinema, Inc."
extern const char* const CREATOR_NAME;      // "Orvane Vantel 3.2.1.0"
extern const char* const ISSUER_NAME;       // "Orvane"
