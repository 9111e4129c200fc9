#pragma once

#include <QByteArray>
#include <QString>

#include <string>

// Files that hold secrets are readable by their user only.
class PrivateFiles {
public:
    // Makes the application's settings file exist with mode 0600 before anything is written to it
    // (QSettings keeps the mode of an existing file when it rewrites it) and tightens a file left
    // with wider rights. Returns false when the file could not be made private.
    static bool ProtectSettingsFile();

    // Writes the bytes to path through a temporary file of mode 0600 renamed into place.
    static bool WritePrivateFile(const QString& path, const QByteArray& bytes);

    // True when the file exists and neither group nor others have any right on it.
    static bool IsPrivate(const QString& path);
};

// The local log holds the user's e-mail address and package paths: its folder is the user's only (0700)
// and so is every log file in it (0600).
class PrivateLog {
public:
    // Name under which the logging configuration names the rolling file appender whose files, the
    // first and each one a rollover starts, are made with mode 0600.
    static const char* const ROLLING_FILE_APPENDER; // "OrvaneVantel::PrivateRollingFileAppender"

    // Makes that appender known to log4cplus; call before the configuration is read. Once per process.
    static void RegisterAppenders();

    // Creates the folder (and its missing parents) with mode 0700, takes group and others' rights off
    // the folder and off every file directly in it (files an earlier version left 0644). Returns false
    // when the folder could not be made or made private.
    static bool ProtectFolder(const QString& folder);
};

// The per-installation key and IV of the stored refresh token, kept in a file of the application's
// data folder readable by the user only. Made at the first start; never leaves the machine.
class TokenKey {
public:
    static const char* const FILE_NAME; // "TokenKey"

    // Reads the key file in the folder, or makes a new random one when it is missing or damaged.
    // Throws CppUtils::IoErrorException when no usable key can be had.
    static TokenKey LoadOrCreate(const QString& folder);

    // 16 raw bytes each, as the stored-token cipher takes them.
    const std::string& Key() const { return _key; }
    const std::string& Iv() const { return _iv; }

private:
    TokenKey(std::string key, std::string iv);

    std::string _key;
    std::string _iv;
};
