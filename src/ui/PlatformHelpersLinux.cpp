#include "PlatformHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

class CocoaInitializer::Private {
};

CocoaInitializer::CocoaInitializer()
    : _private(new Private())
{
}

CocoaInitializer::~CocoaInitializer() = default;

QString GetDroppedTargetPath(const QUrl& url)
{
    CocoaInitializer initializer;
    return url.toLocalFile();
}

QString GetLoggerConfigFilePath()
{
    static const char* const FILE_NAME = "Log4cplus.properties";
    const QDir programDir(QCoreApplication::applicationDirPath());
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
