/*
 * Unit tests for the version check: reading four-part version texts, comparing versions part by
 * part, picking the newest entry from a versions manifest, accepting download links, and building
 * the rich-text update message. Two further tests build network requests: one sends a request to a
 * loopback server that never answers, and one checks which root certificates a request trusts.
 * Each test runs under UiTest, so it has its own HOME and the service-address environment
 * variables are cleared first.
 */
#include "UiTest.h"
#include "VersionCheck.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <cstdlib>
#include <memory>
#include <optional>

using namespace Orvane::Test;
using VersionCheck::VersionNumber;

namespace {

class VersionCheckTest : public UiTest {
};

TEST_F(VersionCheckTest, VersionTextsAreReadStrictly)
{
    // Each text is paired with the number it should read as, or with nullopt when it must be
    // rejected. Only four dot-separated runs of ASCII digits are accepted. Leading zeros are
    // allowed ("02" reads as 2), and a nine-digit part is kept while a ten-digit part is refused.
    const std::vector<std::pair<QString, std::optional<VersionNumber>>> cases = {
        {"3.2.1.0", VersionNumber{3, 2, 1, 0}},
        {"3.100.0.0", VersionNumber{3, 100, 0, 0}},
        {"10.02.3.4", VersionNumber{10, 2, 3, 4}},
        {"999999999.0.0.1", VersionNumber{999999999, 0, 0, 1}},
        {"3.3", std::nullopt},
        {"3.2.1.x", std::nullopt},
        {"3.2.1.", std::nullopt},
        {"3..1.0", std::nullopt},
        {"3.2.1.0.5", std::nullopt},
        {"+3.2.1.0", std::nullopt},
        {"-3.2.1.0", std::nullopt},
        {" 3.2.1.0", std::nullopt},
        {"3.2.1.0 ", std::nullopt},
        {"3.2.1.1e3", std::nullopt},
        {"3.2.1.9999999999", std::nullopt},
        {QString::fromUtf8("3.2.1.\xd9\xa3"), std::nullopt}, // an Arabic-Indic digit
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        VersionNumber number{7, 7, 7, 7};
        // The returned flag must be true exactly when a number was expected.
        EXPECT_EQ(VersionCheck::_GetVersionNo(text, number), expected.has_value()) << text.toStdString();
        EXPECT_EQ(number, expected.value_or(VersionNumber{7, 7, 7, 7})) << text.toStdString();
    }
}

TEST_F(VersionCheckTest, VersionsCompareByParts)
{
    struct Case {
        VersionNumber candidate;
        bool newer;
    };
    const VersionNumber current{3, 2, 1, 0};
    const std::vector<Case> cases = {
        {{3, 2, 2, 0}, true},   {{3, 2, 1, 1}, true},   {{4, 0, 0, 0}, true},   {{3, 10, 0, 0}, true},
        {{3, 2, 1, 0}, false},  {{3, 2, 0, 99}, false}, {{2, 99, 99, 99}, false}, {{3, 1, 9999, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VersionCheck::IsNewer(c.candidate, current), c.newer)
            << c.candidate[0] << "." << c.candidate[1] << "." << c.candidate[2] << "." << c.candidate[3];
    // Slots do not overflow into each other: 3.100.0.0 is older than 4.0.0.0.
    EXPECT_FALSE(VersionCheck::IsNewer({3, 100, 0, 0}, {4, 0, 0, 0}));
    // Swapping the same pair flips the answer, so IsNewer means strictly newer and is not
    // symmetric.
    EXPECT_TRUE(VersionCheck::IsNewer({4, 0, 0, 0}, {3, 100, 0, 0}));
}

TEST_F(VersionCheckTest, ManifestEntryMatchingLatest)
{
    struct Case {
        const char* json;
        bool found;
        const char* latest;
        const char* url;
    };
    // A manifest is found only when "latest" is a string and "versions" is an array with an entry
    // of that version. The expected address is that entry's "mac" value, not its "win" value, and
    // it is empty when the entry has none. Any other shape, truncated JSON or empty input yields
    // false with both outputs empty.
    const std::vector<Case> cases = {
        {R"({"latest":"3.2.2.0","versions":[{"version":"3.2.1.0","mac":"https://d/old.dmg"},
            {"version":"3.2.2.0","mac":"https://d/new.dmg","win":"https://d/new.exe"}]})",
         true, "3.2.2.0", "https://d/new.dmg"},
        {R"({"latest":"3.2.2.0","versions":[{"version":"3.2.2.0"}]})", true, "3.2.2.0", ""},
        {R"({"latest":"3.2.2.0","versions":[{"version":"3.2.1.0","mac":"https://d/old.dmg"}]})", false, "", ""},
        {R"({"latest":3.3,"versions":[{"version":"3.3","mac":"https://d/x.dmg"}]})", false, "", ""},
        {R"({"latest":"3.2.2.0","versions":{"version":"3.2.2.0"}})", false, "", ""},
        {R"([{"latest":"3.2.2.0"}])", false, "", ""},
        {R"({"latest":"3.2.2.0","versions":[)", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        // Fresh empty strings for each case, so the empty expectations show that nothing was left
        // behind by a failed parse.
        QString latest;
        QString url;
        EXPECT_EQ(VersionCheck::_ParseLatestVersionInfo(QByteArray(c.json), latest, url), c.found) << c.json;
        EXPECT_EQ(latest, QString(c.latest)) << c.json;
        EXPECT_EQ(url, QString(c.url)) << c.json;
    }
}

TEST_F(VersionCheckTest, DownloadLinkOnlyHttpsOnTheDownloadHost)
{
    const QString site = "https://downloads.orvane.com/vantel";
    // Accepted links are https on the site's host, matched without regard to case, on the default
    // port, whether written or implied. User info, another port, another host with the site's host
    // as a prefix or as a path, other schemes and scheme-relative links are all refused.
    const std::vector<std::pair<QString, bool>> cases = {
        {"https://downloads.orvane.com/vantel/OrvaneVantel-3.2.2.0.dmg", true},
        {"https://DOWNLOADS.orvane.com/other/path.dmg", true},
        {"https://downloads.orvane.com:443/x.dmg", true},
        {"http://downloads.orvane.com/x.dmg", false},
        {"https://downloads.orvane.com.evil.example/x.dmg", false},
        {"https://evil.example/downloads.orvane.com/x.dmg", false},
        {"https://user:pw@downloads.orvane.com/x.dmg", false},
        {"https://downloads.orvane.com:8443/x.dmg", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"//downloads.orvane.com/x.dmg", false},
        {"", false},
    };
    for (const auto& [url, accepted] : cases)
        EXPECT_EQ(VersionCheck::IsAcceptedDownloadUrl(url, site), accepted) << url.toStdString();
    // The site here is plain http on port 8080, yet an https link to the same host and port is
    // accepted. The link's scheme must be https, and its port is checked against the site's own
    // port.
    EXPECT_TRUE(VersionCheck::IsAcceptedDownloadUrl("https://127.0.0.1:8080/x.dmg", "http://127.0.0.1:8080/dl"));
}

// The message is rich text; whatever the address holds, it yields exactly one link, to that address.
TEST_F(VersionCheckTest, MessageLinksOnlyToTheEscapedAddress)
{
    // Each pair is an address and the href the message's single anchor must carry. Quotes, angle
    // brackets and spaces come out percent-encoded, so the address can neither close the href
    // attribute nor add a tag of its own.
    const std::vector<std::pair<QString, QString>> cases = {
        {"https://d.example/a.dmg", "https://d.example/a.dmg"},
        {"https://d.example/a'onmouseover='x.dmg", "https://d.example/a%27onmouseover=%27x.dmg"},
        {"https://d.example/a.dmg'><a href='https://evil.example/'>x</a>",
         "https://d.example/a.dmg%27%3E%3Ca%20href=%27https://evil.example/%27%3Ex%3C/a%3E"},
        {"https://d.example/\"<b>&amp;", "https://d.example/%22%3Cb%3E&amp;"},
    };
    for (const auto& [url, href] : cases) {
        const QString message = VersionCheck::UpdateMessage(url);
        EXPECT_TRUE(message.startsWith("A new version of Orvane Vantel software is available. Please "));
        // Parsing the message with QTextDocument reads it the way a rich-text label would, so the
        // anchors found are the ones a user could click.
        QTextDocument document;
        document.setHtml(message);
        QStringList anchors;
        QString text;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                if (it.fragment().charFormat().isAnchor())
                    anchors << it.fragment().charFormat().anchorHref();
                text += it.fragment().text();
            }
        }
        // Joining with " | " makes a second anchor show up as a mismatch instead of passing
        // unnoticed.
        EXPECT_EQ(anchors.join(" | ").toStdString(), href.toStdString()) << url.toStdString();
        // The visible text must be exactly the fixed sentence, so no part of the address reaches
        // the shown text.
        EXPECT_EQ(text, "A new version of Orvane Vantel software is available. Please download and upgrade your installation.")
            << url.toStdString();
    }
}

// A server that accepts the connection and never answers: the request ends by its own time-out.
TEST_F(VersionCheckTest, RequestEndsAtItsTimeOut)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // Accepted sockets are kept open here and never written to, so the client waits on a live but
    // silent connection.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    QObject::connect(&server, &QTcpServer::newConnection, [&]() {
        while (QTcpSocket* socket = server.nextPendingConnection())
            held.emplace_back(socket);
    });
    QNetworkAccessManager manager;
    const QString site = QString("http://127.0.0.1:%1/dl").arg(server.serverPort());
    // A 1000 ms transfer time-out, and the manifest address is the site address plus
    // "/versions.json".
    const QNetworkRequest request = VersionCheck::MakeRequest(site, 1000);
    EXPECT_EQ(request.url().toString(), site + "/versions.json");
    // Without an explicit time-out, the request uses REQUEST_TIMEOUT_MS.
    EXPECT_EQ(VersionCheck::MakeRequest(site).transferTimeout(), VersionCheck::REQUEST_TIMEOUT_MS);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    // 15 s is well above the 1 s time-out, so only a time-out that never fires fails this wait.
    ASSERT_TRUE(WaitUntil([&]() { return reply->isFinished(); }, 15000));
    // A transfer that times out is expected to end as cancelled.
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
    // This proves the reply ended because the silent server never answered, not because the
    // connection failed.
    EXPECT_FALSE(held.empty()) << "the request reached the server";
}

// Roots named by ORVANE_EXTRA_ROOT_CERTS come on top of the system's roots, never instead of them.
TEST_F(VersionCheckTest, ExtraRootsAreAddedToTheSystemOnes)
{
    // MakeRequest only builds the request, so nothing ever connects to this address; only its SSL
    // configuration is inspected.
    const QString site = QStringLiteral("https://127.0.0.1:1/dl");
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    // The check below that system roots are kept means nothing if there are none.
    ASSERT_FALSE(system.isEmpty());

    // The variable is set only around the read and removed right after, so the later reads start
    // without it.
    setenv("ORVANE_EXTRA_ROOT_CERTS", SharedPath("fixtures/certs/other-root.pem").c_str(), 1);
    const QList<QSslCertificate> extra = VersionCheck::ExtraRootCertificates();
    unsetenv("ORVANE_EXTRA_ROOT_CERTS");
    // The fixture file holds one certificate.
    ASSERT_EQ(extra.size(), 1);
    const QList<QSslCertificate> trusted =
        VersionCheck::MakeRequest(site, VersionCheck::REQUEST_TIMEOUT_MS, extra).sslConfiguration().caCertificates();
    EXPECT_TRUE(trusted.contains(extra.front()));
    for (const QSslCertificate& root : system)
        EXPECT_TRUE(trusted.contains(root)) << root.subjectDisplayName().toStdString();

    // Without the variable, or with a file that cannot be read, nothing is added and the request keeps
    // Qt's own trust.
    EXPECT_TRUE(VersionCheck::ExtraRootCertificates().isEmpty());
    setenv("ORVANE_EXTRA_ROOT_CERTS", (Home().Path() + "/missing.pem").c_str(), 1);
    EXPECT_TRUE(VersionCheck::ExtraRootCertificates().isEmpty());
    unsetenv("ORVANE_EXTRA_ROOT_CERTS");
    // With no extra roots, the request's SSL configuration equals Qt's default one unchanged.
    EXPECT_EQ(VersionCheck::MakeRequest(site).sslConfiguration(), QSslConfiguration::defaultConfiguration());
}

} // namespace
