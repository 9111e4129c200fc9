// The local log's files are the user's only, the first one and every one a rollover starts, whatever the
// process umask.
#include "PrivateFiles.h"
#include "UiTest.h"

#include <log4cplus/configurator.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <sys/stat.h>

#include <string>

using namespace Orvane::Test;

namespace {

class PrivateLogTest : public UiTest {};

int _Mode(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

TEST_F(PrivateLogTest, RollingFilesAreTheUsersOnly)
{
    TempDir dir;
    // Registration comes before the configurator runs, so that the appender name set below can be
    // found among the registered appender factories.
    PrivateLog::RegisterAppenders();
    log4cplus::helpers::Properties properties;
    properties.setProperty("log4cplus.logger.PrivateLogTest", "TRACE, Private");
    // Additivity off keeps these records away from the root logger's appenders, so only the
    // private file receives them.
    properties.setProperty("log4cplus.additivity.PrivateLogTest", "false");
    properties.setProperty("log4cplus.appender.Private", PrivateLog::ROLLING_FILE_APPENDER);
    properties.setProperty("log4cplus.appender.Private.File", dir / "rolling.log");
    // Each record is about 108 bytes (the 100 x's plus the "INFO - " prefix and a newline), so
    // 5000 records are about 540,000 bytes: more than two rollovers at 204,800 bytes each, enough
    // to fill both backups.
    properties.setProperty("log4cplus.appender.Private.MaxFileSize", "200KB");
    properties.setProperty("log4cplus.appender.Private.MaxBackupIndex", "2");
    properties.setProperty("log4cplus.appender.Private.layout", "log4cplus::SimpleLayout");

    // With umask 022, a file created with default permissions would be 0644, so 0600 here must
    // come from the appender itself.
    const mode_t previousMask = ::umask(022);
    log4cplus::PropertyConfigurator(properties).configure();
    log4cplus::Logger logger = log4cplus::Logger::getInstance("PrivateLogTest");
    ASSERT_EQ(logger.getAllAppenders().size(), 1u);
    // The appender creates the file as soon as it is configured, before any record is written.
    EXPECT_EQ(_Mode(dir / "rolling.log"), 0600);
    const std::string line(100, 'x');
    for (int i = 0; i < 5000; ++i)
        LOG4CPLUS_INFO(logger, line);
    ::umask(previousMask);
    logger.removeAllAppenders();

    EXPECT_EQ(_Mode(dir / "rolling.log"), 0600);
    EXPECT_EQ(_Mode(dir / "rolling.log.1"), 0600);
    EXPECT_EQ(_Mode(dir / "rolling.log.2"), 0600);
}

} // namespace
