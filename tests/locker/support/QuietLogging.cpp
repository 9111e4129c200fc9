#include <gtest/gtest.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

namespace {

// The library logs through log4cplus; without any appender log4cplus complains on stderr once per
// logger. Tests that read records add their own appenders beside this one.
class QuietLogging : public ::testing::Environment {
public:
    void SetUp() override
    {
        log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
    }
};

const ::testing::Environment* const QUIET_LOGGING = ::testing::AddGlobalTestEnvironment(new QuietLogging());

} // namespace
