#pragma once

#include "TestPaths.h"

#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Orvane::Test {

// Runs the local stand-in services program (orvane-standin) for one test: started in the constructor with
// a fresh state folder, stopped in the destructor. All services listen on loopback ports of their own.
class StandIn {
public:
    struct RequestRecord {
        std::string service;        // "account", "api", "store", "chunks", "udt"
        std::string method;
        std::string path;           // without the query
        int status = 0;
        std::string authorization;  // the "Authorization" header as received, empty when none
        std::string contentType;
        std::string query;          // the query as received, without "?"
        long long receivedMs = 0;   // when the stand-in took the request up, in ms since it started
    };

    struct FaultOptions {
        std::string service;        // "account", "api", "store", "chunks" or "udt"; empty: any
        std::string pathPrefix;     // e.g. "/v1/signer/jobs"; empty: any path
        int status = 0;             // server_error: the status (default 503); bad_reply: the page's (default 200)
        std::string message;        // server_error: the JSON "message" (default "Service temporarily unavailable")
        int delayMs = 0;            // delay: how long the reply is held back (default 35000)
    };

    // certsDir: folder with leaf.key and chain.pem (the signing certificate); default: the fixtures' certs.
    explicit StandIn(const std::string& certsDir = "");
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    // Base addresses (scheme, host, port; api without "/v1", store without "/api").
    const std::string& AccountUrl() const { return _urls.at("account_url"); }
    const std::string& ApiUrl() const { return _urls.at("api_url"); }
    const std::string& StoreUrl() const { return _urls.at("store_url"); }
    // The download site (https, on the web service's listener): the version manifest is this plus "/versions.json".
    const std::string& DownloadUrl() const { return _urls.at("download_url"); }
    // The same services behind a certificate of an unknown authority and behind one for another host name.
    const std::string& UntrustedUrl() const { return _urls.at("untrusted_url"); }
    const std::string& WrongNameUrl() const { return _urls.at("wrong_name_url"); }
    const std::string& ControlUrl() const { return _urls.at("control_url"); }
    // PEM file of the test root that issued the stand-in's certificates.
    const std::string& RootCaPath() const { return _urls.at("root_ca"); }
    const std::string& UntrustedRootCaPath() const { return _urls.at("untrusted_root_ca"); }
    const std::string& StateDir() const { return _stateDir; }
    // Folder where the store keeps what it received: <store dir>/<upload id>/<asset id>.
    const std::string& StoreDir() const { return _urls.at("store_dir"); }
    pid_t Pid() const { return _pid; }
    // UDP port of the store's UDT server; 0 when the program has none.
    int UdtPort() const;

    // Points the service clients at this stand-in: ORVANE_ACCOUNT_URL, ORVANE_API_URL, ORVANE_STORE_URL and
    // ORVANE_EXTRA_ROOT_CERTS (the test root).
    void ExportEnvironment() const;

    // Pending sign-ins: approve, refuse ("User denied access.") or let expire. Without a code, the newest.
    void ApproveSignIn(const std::string& code = "");
    void DenySignIn(const std::string& code = "");
    void ExpireSignIn(const std::string& code = "");
    std::vector<std::string> PendingSignIns();
    // Completes a pending sign-in with a reply that lists only other products' entries
    // ("other-products") or this product's entry with an empty "refresh_token" ("empty-token").
    void ApproveSignInWithVariant(const std::string& variant, const std::string& code = "");

    // Arms a fault for the next count matching requests: "unauthorized" (401, only where tokens are checked
    // unless a service is named), "delay", "server_error" (5xx with a JSON "message"; UDT: a reply whose
    // "status" is "error"), "drop" (no reply), "bad_reply" (an answer that is not JSON: an HTML page).
    void Fault(const std::string& name, int count = 1);
    void Fault(const std::string& name, int count, const FaultOptions& options);
    void ClearFaults();
    // Every access token issued so far stops working; refresh tokens stay valid.
    void ExpireAccessTokens();
    // The company answers "certificateGenerated": false (or true again).
    void SetCertificateGenerated(bool generated);

    // What the services received, oldest first.
    std::vector<RequestRecord> ReceivedRequests();
    // Those with that method on that path (without the query).
    std::vector<RequestRecord> ReceivedRequests(const std::string& method, const std::string& path);
    // The requests a "delay" fault is holding back right now (service, method and path only), oldest first.
    std::vector<RequestRecord> HeldRequests();
    std::vector<std::string> ReceivedSignedDocuments();   // CPLs and PKLs as the service signed them
    std::vector<std::string> ReceivedSigningRequests();   // documents as posted for signing
    std::vector<std::string> ReceivedKdms();              // KDMs as posted
    std::vector<std::string> SignedKdms();                // KDMs as signed by the service
    std::vector<std::string> ReceivedCompositions();      // CPLs posted to /compositions
    std::vector<std::string> ReceivedAnnouncements();     // upload identifiers posted to /dcp/uploads

    // The store's uploads as JSON: [{"id", "assets": [{"id", "kind", "status", "size", "bytesCompleted",
    // "reason", "path"}]}]; "status" is "uploading", "verifying" (SHA-1 check running), "uploaded", "cancelled"
    // or "corrupt" (SHA-1 mismatch).
    std::string StoreUploadsJson();
    // Chunk size of new HTTPS uploads (default 256 KiB) and the UDT piece size the endpoint names (64 KiB).
    void SetStoreChunkSizes(unsigned long long chunkSize, unsigned long long udtChunkSize = 0);
    // The SHA-1 check of a complete asset starts this long after its last byte, apart from the request that
    // brought it; the asset is "verifying" meanwhile. 0 (the default): at once.
    void SetStoreCheckDelay(int milliseconds);
    // The next `count` assets that arrive complete get up to a MiB at their start zeroed before the check, so
    // they become "corrupt" (0 disarms).
    void CorruptReceivedAssets(int count = 1);
    // The store gives an upload up: its assets still uploading become "cancelled" with the reason.
    void CancelStoreUpload(const std::string& uploadId, const std::string& reason = "upload timed-out");

    // Signing jobs (CPLs, PKLs, DKDMs) answer 202 this many times before their result; -1: once and twice
    // alternately (the default).
    void SetSigningPendingPolls(int polls);
    // The next `count` signing jobs of the kind ("CPL", "PKL", "KDM"; empty: any) answer with a faulty result:
    // "empty" (no text), "foreign" (another document, properly signed), "unsigned" (the text as posted) or
    // "other-signer" (signed with the leaf.key and chain.pem of certsDir).
    void SetSigningReply(const std::string& mode, int count = 1, const std::string& kind = "",
                         const std::string& certsDir = "");

    // The version the download site's manifest names as "latest" (default "3.2.1.0", the program's own).
    void SetLatestVersion(const std::string& version);

    // Blocked UDP: the store's UDT endpoint names a port that drops every datagram (UDT connections time
    // out), until unblocked. UdtPort() stays the real server's port.
    void BlockUdt(bool blocked);

    // Answers a real service may give within what the clients rely on:
    // where sign-in starts send the poll: "own" (default), "other-host" (the account listener named by
    // 127.0.0.1 instead of localhost), "other-port" (a second account listener), "untrusted" or "wrong-name"
    // (listeners whose certificates fail verification);
    void SetSignInPollingAddress(const std::string& address);
    // how the store writes the numbers of its replies: "integer" (default), "decimal" (65536.0) or
    // "exponent" (6.5536e4);
    void SetStoreNumberFormat(const std::string& format);
    // expiring chunk addresses: the first PUT to each listed chunk answers 403 until switched off.
    void SetChunkAddressesExpire(bool expire);

    // One control call; returns the body; throws std::runtime_error for a status other than 2xx.
    std::string Control(const std::string& method, const std::string& pathAndQuery);

    // Stops the program (SIGTERM) and returns its exit status; the destructor then does nothing more.
    int Stop();

private:
    std::vector<std::string> _ReadTexts(const std::string& path);
    std::vector<RequestRecord> _ReadRequests(const std::string& path);

    std::unique_ptr<TempDir> _tempDir;
    std::string _stateDir;
    std::map<std::string, std::string> _urls;
    int _udtPort = 0;
    pid_t _pid = -1;
    int _stdinPipe = -1;
};

} // namespace Orvane::Test
