#pragma once

#include <map>
#include <string>

// The cloud logger: a remote-syslog appender named CLOUD_LOGGER_NAME (UDP, ident "ovd-app") on the
// root logger. Its records keep the library's simple layout until the user is known, then become
// JSON (JsonLayout). Debug and trace records carry local paths and store addresses, so the appender
// passes INFO and above only.
class CloudLogger {
public:
    static const char* const IDENT; // "ovd-app"

    // Adds the appender to the root logger, aimed at host:port. A second call replaces the first
    // appender.
    static void Install(const std::string& host, int port);
    // Replaces the appender's layout by a JsonLayout holding the fields (an empty map gives records
    // with "message" alone). Without the appender nothing changes.
    static void UpdateLayout(const std::map<std::string, std::string>& fields);
    // Takes the appender off the root logger (tests).
    static void Remove();
};
