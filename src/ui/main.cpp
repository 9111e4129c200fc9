#include "AppAddresses.h"
#include "AppConstants.h"
#include "MainWindow.h"
#include "PlatformHelpers.h"
#include "SingleInstance.h"

#include <CppUtils/StringUtils.h>

#include <QApplication>
#include <QMessageBox>

#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cstdio>

int main(int argc, char* argv[])
{
    log4cplus::Initializer logInitializer;
    QCoreApplication::setOrganizationName(QString::fromUtf8(ORGANIZATION_NAME));
    QCoreApplication::setApplicationName(QString::fromUtf8(APPLICATION_NAME));
    QApplication application(argc, argv);
    AddFontFallbacks();

    MainWindow::InitializeLogging();
    log4cplus::Logger logger = log4cplus::Logger::getInstance(LOGGER_NAME);

    // Sign-ins and tokens go to these addresses: one that is not https stops the start, naming its
    // variable, before anything is sent (a stray environment must not send the token in clear text).
    const QStringList refusedAddresses = AppAddresses::RefusedOverrides();
    if (!refusedAddresses.isEmpty()) {
        const QString text = refusedAddresses.join(QLatin1Char('\n'));
        LOG4CPLUS_ERROR(logger, text.toStdString());
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        QMessageBox::critical(nullptr, DRLOCKER_MESSAGE_BOX_TITLE,
                              QStringLiteral("%1 cannot start.\n%2").arg(DRLOCKER_MESSAGE_BOX_TITLE, text));
        return 1;
    }

    // Taken once here and held by the window until it is destroyed.
    SingleInstance::Result instance = SingleInstance::Acquire(MainWindow::GetSingleInstanceLockPath());
    if (instance.outcome == SingleInstance::Outcome::HeldByOther) {
        LOG4CPLUS_WARN(logger, Orvane::CppUtils::StringUtils::FormatString("%s instance running currently", APPLICATION_NAME));
        return 1;
    }
    if (instance.outcome == SingleInstance::Outcome::Failed) {
        LOG4CPLUS_ERROR(logger, instance.error.toStdString());
        std::fprintf(stderr, "%s\n", instance.error.toLocal8Bit().constData());
        QMessageBox::critical(nullptr, DRLOCKER_MESSAGE_BOX_TITLE,
                              QStringLiteral("%1 cannot start. %2").arg(DRLOCKER_MESSAGE_BOX_TITLE, instance.error));
        return 1;
    }

    int exitCode = 1;
    {
        MainWindow window(nullptr, std::move(instance.lock));
        if (!window.IsUsable())
            return 1;
        window.show();
        exitCode = application.exec();
    }
    return exitCode;
}
