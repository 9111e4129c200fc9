// main of every window test program: a QApplication on the offscreen platform around the gtest run.
#include <QApplication>
#include <QFont>

#include <gtest/gtest.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    log4cplus::Initializer logInitializer;
    log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // A runtime folder of our own, as a desktop session would give one.
    char runtimeDir[] = "/tmp/orvane-ui-runtime-XXXXXX";
    if (mkdtemp(runtimeDir) != nullptr)
        setenv("XDG_RUNTIME_DIR", runtimeDir, 1);
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane Cinema"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvane Vantel"));
    QApplication application(argc, argv);
    const int result = RUN_ALL_TESTS();
    rmdir(runtimeDir);
    return result;
}
