#include "MainWindow.h"
#include "ManifestServer.h"
#include "UiTest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBlock>
#include <QTextDocument>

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

} // namespace
