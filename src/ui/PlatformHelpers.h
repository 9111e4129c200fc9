#pragma once

#include <QString>
#include <QUrl>

#include <memory>

// Per-platform scope object the helpers below keep alive while they call into the platform. On
// Linux it has nothing to set up.
class CocoaInitializer {
public:
    CocoaInitializer();
    ~CocoaInitializer();
    CocoaInitializer(const CocoaInitializer&) = delete;
    CocoaInitializer& operator=(const CocoaInitializer&) = delete;

private:
    class Private;
    std::unique_ptr<Private> _private;
};

// Local path of a dropped URL; empty for a URL that names no local file.
QString GetDroppedTargetPath(const QUrl& url);

// Full path of "Log4cplus.properties": beside the executable, else in the installation's share
// folder ("<prefix>/share/orvane-vantel"); empty when neither holds it.
QString GetLoggerConfigFilePath();

// Fonts the forms name that free systems may lack get metric-compatible or close free families.
void AddFontFallbacks();
