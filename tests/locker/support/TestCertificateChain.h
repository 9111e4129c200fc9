#pragma once

#include <string>

namespace Orvane::Test {

// A small company certificate chain made for one test: a root and a company certificate it issued.
struct TestChainOptions {
    // Validity of the company certificate in days from now (negative: in the past).
    long notBeforeDays = -1;
    long notAfterDays = 365;
    // The chain carries a root of the same name but another key, so the company certificate does not verify.
    bool foreignRoot = false;
    // The company certificate holds an EC key instead of an RSA key (no stand-in can sign with it).
    bool ecKey = false;
};

// Writes chain.pem (company certificate first, then the root) and leaf.key (PEM) into the folder.
void WriteTestChain(const std::string& dir, const TestChainOptions& options);

} // namespace Orvane::Test
