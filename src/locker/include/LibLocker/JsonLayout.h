#pragma once

#include <log4cplus/layout.h>

#include <map>
#include <ostream>
#include <string>

namespace Orvane::LibLocker {

// Layout of the cloud logger: one JSON object per event, the fixed fields first (ascending key
// order) and then "message". Every record is valid JSON: control characters, the double quote and
// the backslash are written as \u escapes, and bytes that are not valid UTF-8 become U+FFFD.
class JsonLayout : public log4cplus::Layout {
public:
    explicit JsonLayout(const std::map<std::string, std::string>& fields);
    ~JsonLayout() override;

    void formatAndAppend(log4cplus::tostream& output, const log4cplus::spi::InternalLoggingEvent& event) override;

private:
    static std::string _escapeJson(const std::string& text);

    const std::map<std::string, std::string> _fields;
};

} // namespace Orvane::LibLocker
