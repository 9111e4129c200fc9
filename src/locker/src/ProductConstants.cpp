/*
 * Defines the fixed application, product, company, creator and issuer name strings.
 */
#include <LibLocker/ProductConstants.h>

const char* const APPLICATION_NAME = "Orvane Vantel";
const char* const PRODUCT_NAME = "Orvane Vantel";
const char* const COMPANY_NAME = "OrvaneCinema, Inc.";
const char* const CREATOR_NAME = "Orvane Vantel 3.2.1.0";
const char* const ISSUER_NAME = "Orvane";
