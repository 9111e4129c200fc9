#include "LogRecorder.h"
#include "MainWindow.h"
#include "ManifestServer.h"
#include "UiTest.h"

#include <StandIn.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBlock>
#include <QTextDocument>

#include <log4cplus/logger.h>

#include <cstdlib>

using namespace Orvane::Test;

namespace {

QStringList Links(const QString& richText)
{
    QTextDocument document;
    document.setHtml(richText);
    QStringList links;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                links << it.fragment().charFormat().anchorHref();
    return links;
}

class VersionBoxTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        PointAddressesAtNothing();
        setenv("ORVANE_DOWNLOAD_URL", site.SiteUrl().toUtf8().constData(), 1);
    }

    // Starts a window against the site and returns the boxes it showed once the manifest was read.
    std::vector<ModalAnswerer::Seen> BoxesAtStart(int status, const QByteArray& manifest)
    {
        site.Serve(status, manifest);
        ModalAnswerer answers;
        MainWindow window;
        EXPECT_TRUE(WaitUntil([&]() { return site.Replies() == 1; }));
        ProcessEventsFor(300);
        EXPECT_EQ(site.Requests().size(), 1u);
        if (!site.Requests().empty())
            EXPECT_EQ(site.Requests()[0], "GET /downloads/versions.json HTTP/1.1");
        return answers.Boxes();
    }

    QString Manifest(const QString& latest, const QString& mac) const
    {
        return QString(R"({"latest":"%1","versions":[{"version":"3.2.1.0","mac":"https://x/old.dmg"},)"
                       R"({"version":"%1","mac":"%2","win":"https://x/new.exe"}]})")
            .arg(latest, mac);
    }

    ManifestServer site;
};

TEST_F(VersionBoxTest, NewerVersionShowsTheDownloadLink)
{
    const QString link = QString("https://127.0.0.1:%1/downloads/OrvaneVantel-3.2.2.0.dmg").arg(site.Port());
    const auto boxes = BoxesAtStart(200, Manifest("3.2.2.0", link).toUtf8());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Orvane Vantel");
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(Links(boxes[0].text), QStringList{link});
    EXPECT_TRUE(boxes[0].text.startsWith("A new version of Orvane Vantel software is available."));
}

TEST_F(VersionBoxTest, NoBoxForTheSameOlderOrUnreadableVersion)
{
    const QString link = QString("https://127.0.0.1:%1/downloads/x.dmg").arg(site.Port());
    const std::vector<std::pair<int, QByteArray>> cases = {
        {200, Manifest("3.2.1.0", link).toUtf8()},
        {200, Manifest("3.1.99.99", link).toUtf8()},
        {200, Manifest("3.2.1.x", link).toUtf8()},
        {200, Manifest("3.3", link).toUtf8()},
        {200, "{\"latest\":\"9.0.0.0\",\"versions\":["},
        {200, "<html>not json</html>"},
        {404, "{}"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ManifestServer fresh;
        setenv("ORVANE_DOWNLOAD_URL", fresh.SiteUrl().toUtf8().constData(), 1);
        fresh.Serve(cases[i].first, cases[i].second);
        ModalAnswerer answers;
        {
            MainWindow window;
            EXPECT_TRUE(WaitUntil([&]() { return fresh.Replies() == 1; })) << i;
            ProcessEventsFor(300);
        }
        EXPECT_TRUE(answers.Boxes().empty()) << i << ": " << cases[i].second.toStdString();
    }
}

// A link that is not https on the download site is never shown; the box links to the site itself.
TEST_F(VersionBoxTest, HostileLinkIsReplacedByTheDownloadSite)
{
    const std::vector<QString> links = {
        "javascript:alert(document.cookie)",
        "http://127.0.0.1:" + QString::number(site.Port()) + "/downloads/x.dmg",
        "https://evil.example/OrvaneVantel.dmg",
        "https://127.0.0.1:" + QString::number(site.Port()) + "/x.dmg'><a href='https://evil.example/'>y</a>",
    };
    for (const QString& link : links) {
        ManifestServer fresh;
        setenv("ORVANE_DOWNLOAD_URL", fresh.SiteUrl().toUtf8().constData(), 1);
        QJsonObject release{{"version", "4.0.0.0"}, {"mac", link}};
        fresh.Serve(200, QJsonDocument(QJsonObject{{"latest", "4.0.0.0"}, {"versions", QJsonArray{release}}}).toJson());
        ModalAnswerer answers;
        {
            MainWindow window;
            EXPECT_TRUE(WaitUntil([&]() { return !answers.Boxes().empty(); })) << link.toStdString();
        }
        ASSERT_EQ(answers.Boxes().size(), 1u) << link.toStdString();
        EXPECT_EQ(Links(answers.Boxes()[0].text), QStringList{fresh.SiteUrl()}) << link.toStdString();
        EXPECT_FALSE(answers.Boxes()[0].text.contains("evil")) << link.toStdString();
    }
}

// The download site of the stand-in, over https behind its own test root, as the demo run uses it.
class VersionBoxStandInTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        PointAddressesAtNothing();
        // The body's TRACE line marks a manifest that was read.
        _windowLogger.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    }
    void TearDown() override
    {
        _windowLogger.setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
        unsetenv("ORVANE_EXTRA_ROOT_CERTS");
        UiTest::TearDown();
    }

    struct CheckResult {
        bool read = false;    // the manifest was read
        std::string warning;  // the check's WARN line, if any
        std::vector<ModalAnswerer::Seen> boxes;
    };

    // Starts a window against the download site and waits until its check has ended one way or the other.
    CheckResult CheckAtStart(const std::string& downloadUrl, const std::string& extraRoots)
    {
        setenv("ORVANE_DOWNLOAD_URL", downloadUrl.c_str(), 1);
        if (extraRoots.empty())
            unsetenv("ORVANE_EXTRA_ROOT_CERTS");
        else
            setenv("ORVANE_EXTRA_ROOT_CERTS", extraRoots.c_str(), 1);
        LogRecorder log;
        ModalAnswerer answers;
        CheckResult result;
        {
            MainWindow window;
            const auto ended = [&]() {
                return !log.Find("Version info:").empty() || !log.Find("Unable to check if updates").empty();
            };
            // The slot that logs either line has shown its box, if any, by the time the wait sees it.
            EXPECT_TRUE(WaitUntil(ended, 30000)) << "the version check did not end";
            result.read = !log.Find("Version info:").empty();
            const auto warnings = log.Find("Unable to check if updates");
            if (!warnings.empty())
                result.warning = warnings.front().message;
        }
        result.boxes = answers.Boxes();
        return result;
    }

    StandIn standIn;

private:
    log4cplus::Logger _windowLogger = log4cplus::Logger::getInstance("MainWindow");
};

TEST_F(VersionBoxStandInTest, TheDemoSiteIsReadWithTheExtraRoots)
{
    // The stand-in lists the program's own version as the newest: read, no box.
    const CheckResult same = CheckAtStart(standIn.DownloadUrl(), standIn.RootCaPath());
    EXPECT_TRUE(same.read) << same.warning;
    EXPECT_EQ(same.warning, "");
    EXPECT_TRUE(same.boxes.empty());
    EXPECT_EQ(standIn.ReceivedRequests("GET", "/downloads/versions.json").size(), 1u);

    // A newer release: the box links to its download on the same site.
    standIn.SetLatestVersion("3.3.0.0");
    const CheckResult newer = CheckAtStart(standIn.DownloadUrl(), standIn.RootCaPath());
    EXPECT_TRUE(newer.read) << newer.warning;
    ASSERT_EQ(newer.boxes.size(), 1u);
    EXPECT_EQ(Links(newer.boxes[0].text),
              QStringList{QString::fromStdString(standIn.DownloadUrl() + "/OrvaneVantel-3.3.0.0.dmg")});
}

// The extra roots are added to the verification, never a way around it.
TEST_F(VersionBoxStandInTest, CertificatesAreStillVerified)
{
    standIn.SetLatestVersion("3.3.0.0");
    const std::string onUntrusted = standIn.UntrustedUrl() + "/downloads";
    const std::string onWrongName = standIn.WrongNameUrl() + "/downloads";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {standIn.DownloadUrl(), ""},          // the system's roots alone
        {onUntrusted, standIn.RootCaPath()},  // a root nobody named
        {onWrongName, standIn.RootCaPath()},  // a certificate for another host
    };
    for (const auto& [site, roots] : cases) {
        const CheckResult result = CheckAtStart(site, roots);
        EXPECT_FALSE(result.read) << site << " " << roots;
        EXPECT_NE(result.warning, "") << site << " " << roots;
        EXPECT_TRUE(result.boxes.empty()) << site << " " << roots;
    }
}

} // namespace
