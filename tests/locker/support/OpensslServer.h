#pragma once

#include <string>
#include <vector>

namespace Orvane::Test {

// An "openssl s_server" on a loopback port the system picks, serving the files of a folder
// (-WWW), stopped when the object goes. An HTTPS peer we did not write.
class OpensslServer {
public:
    // extraArguments go after the standard ones (e.g. "-servername", "localhost", "-cert2", ...).
    OpensslServer(const std::string& folder, const std::string& certificate, const std::string& key,
                  const std::vector<std::string>& extraArguments = {});
    ~OpensslServer();
    OpensslServer(const OpensslServer&) = delete;
    OpensslServer& operator=(const OpensslServer&) = delete;

    int Port() const { return _port; }

private:
    int _pid = -1;
    int _port = 0;
    int _output = -1;
};

// Makes a self-signed certificate (its own root) for the DNS name, with key, in the folder:
// <folder>/<name>.crt and <folder>/<name>.key.
void MakeSelfSignedCertificate(const std::string& folder, const std::string& name, const std::string& dnsName);

} // namespace Orvane::Test
