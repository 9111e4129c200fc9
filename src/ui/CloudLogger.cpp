/*
 * Manages one remote-syslog appender on the log4cplus root logger, always found by the name
 * CLOUD_LOGGER_NAME. Install adds a UDP appender at INFO, UpdateLayout swaps its layout for a
 * JsonLayout, and Remove detaches it and closes it. Because each call looks the appender up by
 * name, UpdateLayout before Install changes nothing.
 */
#include "CloudLogger.h"

#include "AppConstants.h"

#include <LibLocker/JsonLayout.h>

#include <log4cplus/logger.h>
#include <log4cplus/syslogappender.h>

#include <memory>

const char* const CloudLogger::IDENT = "ovd-app";

void CloudLogger::Install(const std::string& host, int port)
{
    // The old appender is removed first, so a second Install never leaves two appenders sending
    // every record twice.
    Remove();
    log4cplus::SharedAppenderPtr appender(new log4cplus::SysLogAppender(
        IDENT, host, port, std::string(), log4cplus::SysLogAppender::RSTUdp, false));
    appender->setName(CLOUD_LOGGER_NAME);
    appender->setThreshold(log4cplus::INFO_LOG_LEVEL);
    log4cplus::Logger::getRoot().addAppender(appender);
}

void CloudLogger::UpdateLayout(const std::map<std::string, std::string>& fields)
{
    // The layout is built before the lookup; when no appender is found, the unique_ptr frees it.
    std::unique_ptr<log4cplus::Layout> layout(new Orvane::LibLocker::JsonLayout(fields));
    log4cplus::SharedAppenderPtr appender = log4cplus::Logger::getRoot().getAppender(CLOUD_LOGGER_NAME);
    if (!appender)
        return;
    appender->setLayout(std::move(layout));
}

void CloudLogger::Remove()
{
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    if (log4cplus::SharedAppenderPtr appender = root.getAppender(CLOUD_LOGGER_NAME)) {
        root.removeAppender(appender);
        // The appender is closed only after the root logger has stopped routing records to it.
        appender->close();
    }
}
