#include "support/CapturingHttpServer.h"
#include "support/OpensslServer.h"

#include "online/HttpClient.h"

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <ios>

using Orvane::LibLocker::HttpClient;
using Orvane::LibLocker::HttpClientOptions;
using Orvane::LibLocker::HttpRequest;
using Orvane::LibLocker::HttpResponse;
using Orvane::Test::MakeSelfSignedCertificate;
using Orvane::Test::OpensslServer;
using Orvane::Test::ReadFileBytes;
using Orvane::Test::TempDir;

namespace {

std::string _WithCrLf(const std::string& text)
{
    std::string result;
    for (char c : text) {
        if (c == '\n')
            result += '\r';
        result += c;
    }
    return result;
}

HttpResponse _Get(const HttpClientOptions& options, const std::string& url)
{
    HttpRequest request;
    request.url = url;
    return HttpClient(options).Send(request);
}

std::string _ErrorText(const HttpResponse& response)
{
    return response.Error() ? response.Error()->what() : std::string("no error");
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeSelfSignedCertificate(_certs.Path(), "server", "localhost");
        MakeSelfSignedCertificate(_certs.Path(), "other", "localhost");
        MakeSelfSignedCertificate(_certs.Path(), "wrongname", "elsewhere.example");
        std::ofstream(_site / "hello.txt") << "hello over TLS";
    }

    std::string Url(const OpensslServer& server, const std::string& path = "/hello.txt") const
    {
        return "https://localhost:" + std::to_string(server.Port()) + path;
    }

    TempDir _certs;
    TempDir _site;
};

} // namespace

TEST_F(HttpClientTest, TrustsInMemoryRootsWithEitherLineEnd)
{
    OpensslServer server(_site.Path(), _certs / "server.crt", _certs / "server.key");
    const std::string root = ReadFileBytes(_certs / "server.crt");
    // The server's root among others, in either place of the text.
    for (const std::string& roots : {root, _WithCrLf(root), ReadFileBytes(_certs / "other.crt") + "\n# comment\n" + root}) {
        HttpClientOptions options;
        options.trustedRootsPem = roots;
        const HttpResponse response = _Get(options, Url(server));
        ASSERT_FALSE(response.Failed()) << _ErrorText(response);
        EXPECT_EQ(response.Status(), 200);
        EXPECT_EQ(response.StatusMessage(), "ok");
        EXPECT_EQ(response.Body(), "hello over TLS");
    }
}

TEST_F(HttpClientTest, RefusesServersThatAreNotTrustedOrNotNamed)
{
    OpensslServer untrusted(_site.Path(), _certs / "server.crt", _certs / "server.key");
    OpensslServer wrongName(_site.Path(), _certs / "wrongname.crt", _certs / "wrongname.key");
    HttpClientOptions options;
    options.trustedRootsPem = ReadFileBytes(_certs / "other.crt") + ReadFileBytes(_certs / "wrongname.crt");
    for (const OpensslServer* server : {&untrusted, &wrongName}) {
        const HttpResponse response = _Get(options, Url(*server));
        ASSERT_TRUE(response.Failed());
        EXPECT_THROW(response.Status(), Orvane::LibLocker::HttpTransportException);
        EXPECT_THROW(response.Body(), Orvane::LibLocker::HttpTransportException);
        EXPECT_FALSE(response.Error()->IsTimeout());
    }
    // The default trust locations do not know the test roots either.
    EXPECT_TRUE(_Get(HttpClientOptions(), Url(untrusted)).Failed());
}

TEST_F(HttpClientTest, ChunkStyleClientVerifiesNothing)
{
    OpensslServer server(_site.Path(), _certs / "wrongname.crt", _certs / "wrongname.key");
    HttpClientOptions options;
    options.verifyPeer = false;
    const HttpResponse response = _Get(options, Url(server));
    ASSERT_FALSE(response.Failed()) << _ErrorText(response);
    EXPECT_EQ(response.Body(), "hello over TLS");
}

TEST_F(HttpClientTest, DamagedRootBlockFailsBeforeConnecting)
{
    OpensslServer server(_site.Path(), _certs / "server.crt", _certs / "server.key");
    const std::string root = ReadFileBytes(_certs / "server.crt");
    const std::string unfinished = root.substr(0, root.find("-----END"));
    for (const std::string& roots : {"-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n" + root,
                                     unfinished + root}) {
        HttpClientOptions options;
        options.trustedRootsPem = roots;
        const HttpResponse response = _Get(options, Url(server));
        ASSERT_TRUE(response.Failed());
        EXPECT_EQ(_ErrorText(response).rfind("add_certificate_authority: ", 0), 0u) << _ErrorText(response);
    }
}

TEST_F(HttpClientTest, SendsServerNameIndication)
{
    // Without SNI the server shows its untrusted default certificate; for "localhost" the trusted one.
    OpensslServer server(_site.Path(), _certs / "other.crt", _certs / "other.key",
                         {"-servername", "localhost", "-cert2", _certs / "server.crt", "-key2", _certs / "server.key"});
    HttpClientOptions options;
    options.trustedRootsPem = ReadFileBytes(_certs / "server.crt");
    const HttpResponse response = _Get(options, Url(server));
    ASSERT_FALSE(response.Failed()) << _ErrorText(response);
    EXPECT_EQ(response.Body(), "hello over TLS");
}

TEST_F(HttpClientTest, RepliesAreCappedInSize)
{
    std::ofstream(_site / "big.bin") << std::string(100000, 'x');
    OpensslServer server(_site.Path(), _certs / "server.crt", _certs / "server.key");
    HttpClientOptions options;
    options.trustedRootsPem = ReadFileBytes(_certs / "server.crt");
    options.maxReplyBytes = 50000;
    const HttpResponse capped = _Get(options, Url(server, "/big.bin"));
    ASSERT_TRUE(capped.Failed());
    EXPECT_EQ(_ErrorText(capped), "Reply larger than 50000 bytes");

    HttpRequest request;
    request.url = Url(server, "/big.bin");
    request.maxReplyBytes = 200000;
    const HttpResponse allowed = HttpClient(options).Send(request);
    ASSERT_FALSE(allowed.Failed()) << _ErrorText(allowed);
    EXPECT_EQ(allowed.Body().size(), 100000u);
}

TEST(HttpClientTimeoutTest, SilentServerGivesTheTimeoutCode)
{
    // A listening socket that never answers: the connection is made, the reply never comes.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    HttpClientOptions options;
    options.timeoutMs = 300;
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/poll";
    const HttpResponse response = _Get(options, url + "?token=secret");
    close(listener);
    ASSERT_TRUE(response.Failed());
    EXPECT_TRUE(response.Error()->IsTimeout()) << _ErrorText(response);
    EXPECT_EQ(response.Error()->GetInfo("Url"), url);

    // A refused connection is no time-out.
    const HttpResponse refused = _Get(options, "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
    ASSERT_TRUE(refused.Failed());
    EXPECT_FALSE(refused.Error()->IsTimeout());
}

namespace {

const std::string CANNED_REPLY = "HTTP/1.1 202 Accepted Later\r\nX-Upload-Id: u-1\r\nContent-Length: 4\r\n"
                                 "Connection: close\r\n\r\nbody";

std::string _Head(const std::string& request)
{
    return request.substr(0, request.find("\r\n\r\n") + 2);
}

std::string _BodyOf(const std::string& request)
{
    return request.substr(request.find("\r\n\r\n") + 4);
}

bool _HasHeaderLine(const std::string& request, const std::string& line)
{
    return _Head(request).find("\r\n" + line + "\r\n") != std::string::npos;
}

bool _HasHeader(const std::string& request, const std::string& name)
{
    return _Head(request).find("\r\n" + name + ":") != std::string::npos;
}

} // namespace

TEST(HttpClientWireTest, RequestsCarryExactlyTheGivenMethodHeadersAndBody)
{
    Orvane::Test::CapturingHttpServer server(CANNED_REPLY);
    HttpClient client{HttpClientOptions()};

    HttpRequest post;
    post.method = "POST";
    post.url = server.Url() + "/v1/signer/jobs";
    post.headers = {{"Content-Type", "application/xml"}, {"Authorization", "Bearer a+b"}};
    post.body = std::string(3000, 'x') + "<end/>";
    const HttpResponse reply = client.Send(post);
    ASSERT_FALSE(reply.Failed()) << _ErrorText(reply);
    EXPECT_EQ(reply.Status(), 202);
    EXPECT_EQ(reply.StatusMessage(), "Accepted Later");
    EXPECT_EQ(reply.Header("x-upload-id"), "u-1");
    EXPECT_EQ(reply.Header("Missing"), "");
    EXPECT_EQ(reply.Body(), "body");

    HttpRequest untyped;
    untyped.method = "POST";
    untyped.url = server.Url() + "/form";
    untyped.body = "a=1";
    ASSERT_FALSE(client.Send(untyped).Failed());

    HttpRequest get;
    get.url = server.Url() + "/v1/users/me";
    get.headers = {{"Accept", "application/xml"}};
    ASSERT_FALSE(client.Send(get).Failed());

    HttpRequest remove;
    remove.method = "DELETE";
    remove.url = server.Url() + "/oauth/token?token=a%2Bb";
    ASSERT_FALSE(client.Send(remove).Failed());

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].rfind("POST /v1/signer/jobs HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_TRUE(_HasHeaderLine(requests[0], "Content-Type: application/xml")) << requests[0];
    EXPECT_TRUE(_HasHeaderLine(requests[0], "Authorization: Bearer a+b"));
    EXPECT_TRUE(_HasHeaderLine(requests[0], "Content-Length: 3006"));
    EXPECT_FALSE(_HasHeader(requests[0], "Expect"));
    EXPECT_EQ(_BodyOf(requests[0]), post.body);

    EXPECT_FALSE(_HasHeader(requests[1], "Content-Type")) << requests[1];
    EXPECT_EQ(_BodyOf(requests[1]), "a=1");

    EXPECT_EQ(requests[2].rfind("GET /v1/users/me HTTP/1.1\r\n", 0), 0u) << requests[2];
    EXPECT_TRUE(_HasHeaderLine(requests[2], "Accept: application/xml"));
    EXPECT_FALSE(_HasHeader(requests[2], "Authorization"));

    EXPECT_EQ(requests[3].rfind("DELETE /oauth/token?token=a%2Bb HTTP/1.1\r\n", 0), 0u) << requests[3];
}

// A body streamed from its source while it is sent reaches the server as the same bytes as one held in
// memory, under the same request head, and is asked for in pieces of libcurl's buffer, never whole.
TEST(HttpClientWireTest, StreamedBodyGoesOutByteForByteAsAHeldOneInPieces)
{
    Orvane::Test::CapturingHttpServer server(CANNED_REPLY);
    HttpClient client{HttpClientOptions()};
    std::string bytes(3 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);

    HttpRequest held;
    held.method = "PUT";
    held.url = server.Url() + "/chunks/u1/a1/7";
    held.headers = {{"Content-Type", "x-application/octet-stream"}};
    held.body = bytes;
    ASSERT_FALSE(client.Send(held).Failed());

    std::size_t largestPiece = 0;
    HttpRequest streamed = held;
    streamed.body.clear();
    Orvane::LibLocker::HttpBodySource source;
    source.size = bytes.size();
    source.read = [&](std::uint64_t position, char* buffer, std::size_t length) {
        largestPiece = std::max(largestPiece, length);
        bytes.copy(buffer, length, static_cast<std::size_t>(position));
        return length;
    };
    streamed.bodySource = source;
    ASSERT_FALSE(client.Send(streamed).Failed());

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].size(), requests[1].size());
    EXPECT_TRUE(requests[0] == requests[1]) << _Head(requests[0]) << "\n----\n" << _Head(requests[1]);
    EXPECT_GT(largestPiece, 0u);
    EXPECT_LE(largestPiece, bytes.size() / 8);

    // What the source throws (an unreadable disk, say) leaves Send as thrown: it is no transport trouble.
    HttpRequest failing = streamed;
    failing.bodySource->read = [](std::uint64_t position, char*, std::size_t length) -> std::size_t {
        if (position > 0)
            throw std::ios_base::failure("the disk went away");
        return length;
    };
    EXPECT_THROW(client.Send(failing), std::ios_base::failure);
}

TEST(HttpClientWireTest, MultipartFormParts)
{
    Orvane::Test::CapturingHttpServer server(CANNED_REPLY);
    HttpRequest request;
    request.method = "POST";
    request.url = server.Url() + "/api/v2/uploads";
    Orvane::LibLocker::HttpFormPart xml;
    xml.name = "assetmap";
    xml.data = "<AssetMap/>";
    xml.fileName = "ASSETMAP.xml";
    xml.contentType = "text/xml";
    Orvane::LibLocker::HttpFormPart field;
    field.name = "size";
    field.data = "12345";
    field.headers = {"X-Part: 1"};
    request.formParts = {xml, field};
    ASSERT_FALSE(HttpClient(HttpClientOptions()).Send(request).Failed());

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& raw = requests[0];
    EXPECT_NE(_Head(raw).find("\r\nContent-Type: multipart/form-data; boundary="), std::string::npos) << raw;
    const std::string body = _BodyOf(raw);
    EXPECT_NE(body.find("Content-Disposition: form-data; name=\"assetmap\"; filename=\"ASSETMAP.xml\"\r\n"
                        "Content-Type: text/xml\r\n\r\n<AssetMap/>\r\n"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("X-Part: 1\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("name=\"size\""), std::string::npos);
    EXPECT_NE(body.find("\r\n\r\n12345\r\n"), std::string::npos) << body;
}

TEST(HttpClientWireTest, RedirectsAreNotFollowed)
{
    Orvane::Test::CapturingHttpServer server("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\n"
                                             "Content-Length: 0\r\nConnection: close\r\n\r\n");
    HttpRequest request;
    request.url = server.Url() + "/start";
    const HttpResponse reply = HttpClient(HttpClientOptions()).Send(request);
    ASSERT_FALSE(reply.Failed()) << _ErrorText(reply);
    EXPECT_EQ(reply.Status(), 302);
    EXPECT_EQ(server.Requests().size(), 1u);
}
