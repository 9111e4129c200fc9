// Control endpoints that make the services answer as a real service may, within what the clients rely on.
#include "StandInProgram.h"

#include "FormData.h"

namespace Orvane::StandIn {

namespace http = boost::beast::http;

void StandInProgram::_AddVariantEndpoints() {
    // The address field picks whose base URL the account service hands out for sign-in polling.
    // With "own", base stays empty and is passed on as it is. Any other value outside the five
    // listed gets 400 before the account is touched.
    _control.Add(http::verb::post, "/signin/polling", [this](const Request& request) {
        std::string address = ParseForm(QueryOf(request))["address"];
        std::string base;
        if (address == "other-host") {
            // The same listener by its address instead of its name: the certificate names both.
            base = _accountListener->BaseUrl();
            base.replace(base.find("localhost"), 9, "127.0.0.1");
        } else if (address == "other-port") {
            base = _secondAccountListener->BaseUrl();
        } else if (address == "untrusted") {
            base = _untrustedListener->BaseUrl();
        } else if (address == "wrong-name") {
            base = _wrongNameListener->BaseUrl();
        } else if (address != "own") {
            return MakeJsonMessage(request, Status::bad_request,
                                   "address must be own, other-host, other-port, untrusted or wrong-name");
        }
        _account.SetPollingBase(base);
        return MakeJson(request, Status::ok, "{\"ok\": true}");
    });
    _control.Add(http::verb::post, "/store/numbers", [this](const Request& request) {
        // The raw format value is passed on. StoreVariants decides whether to accept it, and a
        // false return is answered with 400.
        if (!_store.Variants().SetNumberFormat(ParseForm(QueryOf(request))["format"])) {
            return MakeJsonMessage(request, Status::bad_request, "format must be integer, decimal or exponent");
        }
        return MakeJson(request, Status::ok, "{\"ok\": true}");
    });
    _control.Add(http::verb::post, "/store/expiring-chunks", [this](const Request& request) {
        std::string enabled = ParseForm(QueryOf(request))["enabled"];
        // Only these exact strings pass. "1", "TRUE" or a missing field get 400 and leave the
        // variant unchanged.
        if (enabled != "true" && enabled != "false") {
            return MakeJsonMessage(request, Status::bad_request, "enabled must be true or false");
        }
        _store.Variants().SetChunkAddressesExpire(enabled == "true");
        return MakeJson(request, Status::ok, "{\"ok\": true}");
    });
}

} // namespace Orvane::StandIn
