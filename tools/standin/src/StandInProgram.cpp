#include "StandInProgram.h"

#include "FormData.h"
#include "JsonText.h"

#include <boost/asio/ssl/context.hpp>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace Orvane::StandIn {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;

namespace {

// Every service name registered in the constructor. The untrusted and wrong-name listeners serve
// them all, so a client can reach any service behind a bad certificate.
const std::vector<std::string> ALL_SERVICES = {"account", "api", "store", "chunks", "downloads"};

// Truncates any existing file. A failed write shows up when flushing and throws, so a partial file
// is reported.
void _WriteFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) {
        throw std::runtime_error("Cannot write " + path);
    }
}

Response _Ok(const Request& request) { return MakeJson(request, Status::ok, "{\"ok\": true}"); }

} // namespace

// Members are initialised in the order the header declares them, which puts the log, tokens,
// signer and uploads before the services that hold references to them.
StandInProgram::StandInProgram(const std::string& stateDir, const std::string& certsDir, StopSignal& stop)
    : _stateDir(stateDir), _certsDir(certsDir), _stop(stop), _log(stateDir + "/standin.log"), _account(_tokens),
      _signer(certsDir), _web(_tokens, _signer),
      _uploads(stateDir + "/store"), _store(_tokens, _uploads),
      _router(_faults, _log, stop), _control(_log) {
    // The root certificate files are written here, before Start, so they already exist when the
    // state file names them.
    _CreateCertificates();
    _router.AddService("account", {"/dialog/", "/oauth/"},
                       [this](const Request& r, const RequestContext& c) { return _account.Handle(r, c); });
    _router.AddService("api", {"/v1/"}, [this](const Request& r, const RequestContext& c) { return _web.Handle(r, c); });
    _router.AddService("downloads", {"/downloads/"},
                       [this](const Request& r, const RequestContext& c) { return _downloads.Handle(r, c); });
    _router.AddService("store", {"/api/"}, [this](const Request& r, const RequestContext& c) { return _store.HandleApi(r, c); });
    _router.AddService("chunks", {"/chunks/"},
                       [this](const Request& r, const RequestContext& c) { return _store.HandleChunk(r, c); });
    // The web service asks the upload store whether an upload Id exists, which links the api
    // service to the store.
    _web.SetUploadLookup([this](const std::string& uploadId) { return _uploads.Exists(uploadId); });
    _AddControlEndpoints();
    _AddVariantEndpoints();
}

StandInProgram::~StandInProgram() { Stop(); }

void StandInProgram::_CreateCertificates() {
    // There are two independent roots. The server and wrong-name certificates come from the first,
    // the untrusted one from the second, so a client that trusts only root-ca.pem rejects the
    // untrusted listener.
    _rootCa = TestCertificates::CreateRoot("Orvane Stand-in Test Root CA");
    _serverCert = TestCertificates::CreateServer(_rootCa, "localhost", {"localhost"}, {"127.0.0.1"});
    _untrustedCa = TestCertificates::CreateRoot("Orvane Stand-in Untrusted Root CA");
    _untrustedCert = TestCertificates::CreateServer(_untrustedCa, "localhost", {"localhost"}, {"127.0.0.1"});
    // Issued by the trusted root but for a host name other than localhost, and with no IP address,
    // so only the name check can fail.
    _wrongNameCert = TestCertificates::CreateServer(_rootCa, "wrong-name.invalid", {"wrong-name.invalid"}, {});
    // Only the root certificates are written to disk; every private key stays in memory.
    _WriteFile(_stateDir + "/root-ca.pem", _rootCa.certificatePem);
    _WriteFile(_stateDir + "/untrusted-root-ca.pem", _untrustedCa.certificatePem);
}

std::shared_ptr<asio::ssl::context> StandInProgram::_TlsContext(const CertificateAndKey& server,
                                                               const CertificateAndKey& issuer) const {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    // Turning off SSLv2, SSLv3, TLS 1.0 and TLS 1.1 leaves TLS 1.2 and later.
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    // The server certificate comes first, then its issuer, which is the order a PEM chain needs.
    std::string chain = server.certificatePem + issuer.certificatePem;
    context->use_certificate_chain(asio::buffer(chain));
    context->use_private_key(asio::buffer(server.keyPem), asio::ssl::context::pem);
    return context;
}

void StandInProgram::_AddControlEndpoints() {
    // Makes a control handler that applies one fixed sign-in state to the code in the query; a
    // code with no pending sign-in gets 404.
    auto decide = [this](AccountService::SignInState state) {
        return [this, state](const Request& request) {
            std::string code = ParseForm(QueryOf(request))["code"];
            if (!_account.Decide(code, state)) {
                return MakeJsonMessage(request, Status::not_found, "No pending sign-in");
            }
            return _Ok(request);
        };
    };
    _control.Add(http::verb::post, "/signin/approve", [this](const Request& request) {
        auto query = ParseForm(QueryOf(request));
        auto state = AccountService::SignInState::Approved;
        // With no variant a plain approval is used. Any other non-empty variant is rejected with
        // 400 before the code is looked up.
        if (query["variant"] == "other-products") {
            state = AccountService::SignInState::ApprovedForOtherProducts;
        } else if (query["variant"] == "empty-token") {
            state = AccountService::SignInState::ApprovedWithoutToken;
        } else if (!query["variant"].empty()) {
            return MakeJsonMessage(request, Status::bad_request, "variant must be other-products or empty-token");
        }
        if (!_account.Decide(query["code"], state)) {
            return MakeJsonMessage(request, Status::not_found, "No pending sign-in");
        }
        return _Ok(request);
    });
    _control.Add(http::verb::post, "/signin/deny", decide(AccountService::SignInState::Denied));
    _control.Add(http::verb::post, "/signin/expire", decide(AccountService::SignInState::Expired));
    _control.Add(http::verb::get, "/signin/pending", [this](const Request& request) {
        std::vector<std::string> codes;
        for (const auto& code : _account.PendingCodes()) {
            codes.push_back(JsonQuote(code));
        }
        return MakeJson(request, Status::ok, JsonArray(codes));
    });
    _control.Add(http::verb::post, "/fault", [this](const Request& request) {
        auto query = ParseForm(QueryOf(request));
        FaultSwitches::Fault fault;
        fault.name = query["name"];
        if (!FaultSwitches::IsKnown(fault.name)) {
            return MakeJsonMessage(request, Status::bad_request, "Unknown fault: " + fault.name);
        }
        try {
            // Only the parameters that are supplied override the fault's defaults. A value such as
            // "abc" makes stoi throw and the request gets 400.
            if (!query["count"].empty()) fault.remaining = std::stoi(query["count"]);
            if (!query["status"].empty()) fault.status = std::stoi(query["status"]);
            if (!query["delay_ms"].empty()) fault.delayMs = std::stoi(query["delay_ms"]);
        } catch (const std::exception&) {
            return MakeJsonMessage(request, Status::bad_request, "count, status and delay_ms must be numbers");
        }
        // A page of something in between comes with a success unless a status is named.
        if (fault.name == "bad_reply" && query["status"].empty()) fault.status = 200;
        // The range check runs after the bad_reply default, so it tests the status that will
        // actually be sent.
        if (fault.status < 100 || fault.status > 599) {
            return MakeJsonMessage(request, Status::bad_request, "status must be an HTTP status");
        }
        // Presence decides, not content: an empty message parameter sets an empty message.
        if (query.count("message")) fault.message = query["message"];
        fault.service = query["service"];
        fault.pathPrefix = query["path"];
        _faults.Add(fault);
        return _Ok(request);
    });
    _control.Add(http::verb::post, "/faults/clear", [this](const Request& request) {
        _faults.Clear();
        return _Ok(request);
    });
    _control.Add(http::verb::post, "/tokens/expire", [this](const Request& request) {
        _tokens.ExpireAccessTokens();
        return _Ok(request);
    });
    // Builds a GET handler that calls one WebService accessor and returns its texts as a JSON
    // array of strings. The web service is captured by reference, so it must outlive the control
    // channel.
    auto texts = [](std::vector<std::string> (WebService::*read)() const, WebService& web) {
        return [read, &web](const Request& request) {
            std::vector<std::string> quoted;
            for (const auto& text : (web.*read)()) {
                quoted.push_back(JsonQuote(text));
            }
            return MakeJson(request, Status::ok, JsonArray(quoted));
        };
    };
    _control.Add(http::verb::get, "/received/signing-requests", texts(&WebService::SigningRequests, _web));
    _control.Add(http::verb::get, "/received/signed", texts(&WebService::SignedDocuments, _web));
    _control.Add(http::verb::get, "/received/kdms", texts(&WebService::Kdms, _web));
    _control.Add(http::verb::get, "/received/signed-kdms", texts(&WebService::SignedKdms, _web));
    _control.Add(http::verb::get, "/received/compositions", texts(&WebService::Compositions, _web));
    _control.Add(http::verb::get, "/received/announcements", texts(&WebService::Announcements, _web));
    // The signing-reply endpoints are defined by SigningReplies but added to this same control
    // channel.
    _web.Replies().AddControlEndpoints(_control);
    _control.Add(http::verb::post, "/company", [this](const Request& request) {
        std::string generated = ParseForm(QueryOf(request))["certificateGenerated"];
        // Only the exact strings true and false are accepted.
        if (generated != "true" && generated != "false") {
            return MakeJsonMessage(request, Status::bad_request, "certificateGenerated must be true or false");
        }
        _web.SetCertificateGenerated(generated == "true");
        return _Ok(request);
    });
    _control.Add(http::verb::get, "/store/uploads",
                 [this](const Request& request) { return MakeJson(request, Status::ok, _uploads.ToJson()); });
    _control.Add(http::verb::post, "/store/settings", [this](const Request& request) {
        auto query = ParseForm(QueryOf(request));
        // Settings are applied in order, so a valid chunk_size stays applied even when
        // udt_chunk_size is rejected after it.
        try {
            if (!query["chunk_size"].empty()) {
                auto size = std::stoull(query["chunk_size"]);
                if (size == 0) throw std::invalid_argument("zero");
                _uploads.SetChunkSize(size);
            }
            if (!query["udt_chunk_size"].empty()) {
                auto size = std::stoull(query["udt_chunk_size"]);
                if (size == 0) throw std::invalid_argument("zero");
                // While UDP is blocked, the endpoint keeps the black hole's port, so changing the
                // chunk size does not lift the block.
                _store.SetUdtEndpoint(_udpBlackHole ? _udpBlackHole->Port() : _udt->Port(), size);
            }
        } catch (const std::exception&) {
            return MakeJsonMessage(request, Status::bad_request, "chunk sizes must be positive numbers");
        }
        if (!query["check_delay_ms"].empty()) {
            try {
                _uploads.SetCheckDelay(std::chrono::milliseconds(std::stoul(query["check_delay_ms"])));
            } catch (const std::exception&) {
                return MakeJsonMessage(request, Status::bad_request, "check_delay_ms must be a number");
            }
        }
        return _Ok(request);
    });
    _control.Add(http::verb::post, "/store/corrupt", [this](const Request& request) {
        auto query = ParseForm(QueryOf(request));
        int count = 1;
        try {
            // count is 1 when omitted.
            if (!query["count"].empty()) count = std::stoi(query["count"]);
        } catch (const std::exception&) {
            return MakeJsonMessage(request, Status::bad_request, "count must be a number");
        }
        _uploads.CorruptNextCompleted(count);
        return _Ok(request);
    });
    _control.Add(http::verb::post, "/store/cancel", [this](const Request& request) {
        auto query = ParseForm(QueryOf(request));
        try {
            // Without a reason parameter the reason is "upload timed-out". A StoreError's own
            // status becomes the HTTP status of the reply.
            _uploads.Cancel(query["upload"], query.count("reason") ? query["reason"] : "upload timed-out");
        } catch (const StoreError& error) {
            return MakeJsonMessage(request, static_cast<Status>(error.status), error.what());
        }
        return _Ok(request);
    });
    // Blocked UDP: the endpoint names a port where every datagram is dropped, so UDT connections time out.
    auto block = [this](bool blocked) {
        return [this, blocked](const Request& request) {
            try {
                // Blocking twice keeps the existing black hole and unblocking when nothing is
                // blocked does nothing, so both endpoints can be repeated.
                if (blocked && !_udpBlackHole) {
                    _udpBlackHole = std::make_unique<UdpBlackHole>();
                    _store.SetUdtPort(_udpBlackHole->Port());
                } else if (!blocked && _udpBlackHole) {
                    // The store is pointed back at the real UDT port before the black hole is
                    // destroyed.
                    _store.SetUdtPort(_udt->Port());
                    _udpBlackHole.reset();
                }
            } catch (const std::exception& error) {
                // A failure while creating the black hole or switching the port answers 500 with
                // the error text.
                return MakeJsonMessage(request, Status::internal_server_error, error.what());
            }
            return _Ok(request);
        };
    };
    _control.Add(http::verb::post, "/udt/block", block(true));
    _control.Add(http::verb::post, "/udt/unblock", block(false));
    _control.Add(http::verb::post, "/downloads/latest", [this](const Request& request) {
        if (!_downloads.SetLatestVersion(ParseForm(QueryOf(request))["version"])) {
            return MakeJsonMessage(request, Status::bad_request, "version must be digits, letters and dots");
        }
        return _Ok(request);
    });
    _control.Add(http::verb::get, "/requests",
                 [this](const Request& request) { return MakeJson(request, Status::ok, _log.ToJson()); });
    // Reports only the service, method and path of each held request, leaving out authorization
    // and query.
    _control.Add(http::verb::get, "/requests/held", [this](const Request& request) {
        std::vector<std::string> items;
        for (const auto& held : _router.HeldRequests()) {
            items.push_back("{\"service\": " + JsonQuote(held.service) + ", \"method\": " + JsonQuote(held.method) +
                            ", \"path\": " + JsonQuote(held.path) + "}");
        }
        return MakeJson(request, Status::ok, JsonArray(items));
    });
}

void StandInProgram::Start() {
    // One context with the trusted server certificate is shared by the account, api, store and
    // second account listeners.
    auto serverTls = _TlsContext(_serverCert, _rootCa);
    auto add = [this](std::shared_ptr<asio::ssl::context> tls, HttpServer::Handler handler) {
        _listeners.push_back(std::make_unique<HttpServer>(std::move(tls), std::move(handler)));
        return _listeners.back().get();
    };
    _accountListener = add(serverTls, _router.HandlerFor({"account"}));
    // The download site shares the web service's listener, as it shares its host name.
    _apiListener = add(serverTls, _router.HandlerFor({"api", "downloads"}));
    _storeListener = add(serverTls, _router.HandlerFor({"store", "chunks"}));
    // These two listeners get their own contexts and serve every service, so clients meet the real
    // API behind a certificate they must reject.
    _untrustedListener = add(_TlsContext(_untrustedCert, _untrustedCa), _router.HandlerFor(ALL_SERVICES));
    _wrongNameListener = add(_TlsContext(_wrongNameCert, _rootCa), _router.HandlerFor(ALL_SERVICES));
    // The control listener has no TLS context and goes straight to the control channel, so its
    // requests bypass the router, the faults and the request log.
    _controlListener = add(nullptr, [this](const Request& r, const RequestContext& c) { return _control.Handle(r, c); });
    _secondAccountListener = add(serverTls, _router.HandlerFor({"account"}));
    // The UDT server is created only here, so _udt stays null between construction and Start.
    _udt = std::make_unique<UdtServer>(_uploads, _faults, _log);
    // The initial UDT chunk size is 64 KiB, or 65536 bytes.
    _store.SetUdtEndpoint(_udt->Port(), 64 * 1024);
    _udt->Start();
    // Listeners start only after all of them have been created.
    for (auto& listener : _listeners) {
        listener->Start();
    }
    // Written last, after every listener has started, so a reader that finds the file can connect
    // to every URL in it.
    _WriteStateFile();
    _log.Note("started, state in " + _stateDir);
}

void StandInProgram::Stop() {
    for (auto& listener : _listeners) {
        listener->Stop();
    }
    // Resetting _udt makes a later call skip this block.
    if (_udt) {
        _udt->Stop();
        _udt.reset();
    }
    // An empty list means Start never ran or Stop already ran. The destructor's call after an
    // explicit Stop therefore removes no file and logs nothing again.
    if (!_listeners.empty()) {
        _listeners.clear();
        std::error_code ignored;
        // Removed so pollers cannot read the addresses of a stopped run; an already missing file
        // is ignored.
        fs::remove(_stateDir + "/standin.json", ignored);
        _log.Note("stopped");
    }
}

void StandInProgram::_WriteStateFile() const {
    // download_url is the api listener's base URL plus /downloads, because the download site is
    // served by that listener.
    std::string json = "{\n"
        "  \"pid\": " + std::to_string(::getpid()) + ",\n"
        "  \"root_ca\": " + JsonQuote(_stateDir + "/root-ca.pem") + ",\n"
        "  \"untrusted_root_ca\": " + JsonQuote(_stateDir + "/untrusted-root-ca.pem") + ",\n"
        "  \"account_url\": " + JsonQuote(_accountListener->BaseUrl()) + ",\n"
        "  \"api_url\": " + JsonQuote(_apiListener->BaseUrl()) + ",\n"
        "  \"store_url\": " + JsonQuote(_storeListener->BaseUrl()) + ",\n"
        "  \"download_url\": " + JsonQuote(_apiListener->BaseUrl() + "/downloads") + ",\n"
        "  \"untrusted_url\": " + JsonQuote(_untrustedListener->BaseUrl()) + ",\n"
        "  \"wrong_name_url\": " + JsonQuote(_wrongNameListener->BaseUrl()) + ",\n"
        "  \"control_url\": " + JsonQuote(_controlListener->BaseUrl()) + ",\n"
        "  \"udt_port\": " + std::to_string(_udt->Port()) + ",\n"
        "  \"store_dir\": " + JsonQuote(_stateDir + "/store") + ",\n"
        "  \"log_file\": " + JsonQuote(_stateDir + "/standin.log") + "\n"
        "}\n";
    // Readers poll for the file: it must appear complete or not at all.
    std::string temporary = _stateDir + "/standin.json.tmp";
    _WriteFile(temporary, json);
    // The temporary file is in the same folder, so the rename replaces standin.json in one step
    // and readers never see a half-written file.
    fs::rename(temporary, _stateDir + "/standin.json");
}

} // namespace Orvane::StandIn
