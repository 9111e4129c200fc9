/*
 * Linux versions of the platform helpers. The scope object sets nothing up, dropped URLs become
 * local paths through Qt, the logger configuration is looked up in two fixed places, and font
 * substitutions are registered with Qt.
 */
#include "PlatformHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>

class CocoaInitializer::Private {
};

CocoaInitializer::CocoaInitializer()
    : _private(new Private())
{
}

CocoaInitializer::~CocoaInitializer() = default;

QString GetDroppedTargetPath(const QUrl& url)
{
    // The scope object is kept alive for the call, as on every platform, even though it is empty
    // here.
    CocoaInitializer initializer;
    return url.toLocalFile();
}

QString GetLoggerConfigFilePath()
{
    static const char* const FILE_NAME = "Log4cplus.properties";
    const QDir programDir(QCoreApplication::applicationDirPath());
    // Order sets precedence: a file beside the executable wins over the share folder. For an
    // executable in /usr/bin, the second candidate is
    // /usr/bin/../share/orvane-vantel/Log4cplus.properties.
    const QString candidates[] = {
        programDir.filePath(FILE_NAME),
        programDir.filePath(QStringLiteral("../share/orvane-vantel/") + FILE_NAME),
    };
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile())
            return info.canonicalFilePath();
    }
    return QString();
}

void AddFontFallbacks()
{
    // Qt tries the substitutes in the order listed when the named family is missing.
    QFont::insertSubstitutions(QStringLiteral("Arial"), {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
    QFont::insertSubstitutions(QStringLiteral("Arial Rounded MT Bold"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
    QFont::insertSubstitutions(QStringLiteral("MS Shell Dlg 2"),
                               {QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
}
