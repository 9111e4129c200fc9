// Start-up pieces around the window: folders, logging set-up, the cloud logger's layout and the
// stored token's per-installation key.
#include "MainWindow.h"

#include "AppConstants.h"
#include "CloudLogger.h"
#include "PlatformHelpers.h"
#include "PrivateFiles.h"

#include <LibLocker/EvpCrypto.h>

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <log4cplus/configurator.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>

#include <sys/stat.h>

namespace {

const char* const _LOG_DIR_PROPERTY = "LogDir";

// A refresh token is printable text; a decryption with the wrong key that happens to end in valid
// padding gives bytes that are not.
bool _IsPlausibleToken(const std::string& token)
{
    return !token.empty() &&
           std::all_of(token.begin(), token.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

} // namespace

QString MainWindow::_GetLogDirPath()
{
    QString stateHome = QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME"));
    // The base-directory rules ignore a relative value.
    if (stateHome.isEmpty() || QDir::isRelativePath(stateHome))
        stateHome = QDir::homePath() + QStringLiteral("/.local/state");
    return stateHome + QStringLiteral("/Orvane Cinema/Orvane Vantel");
}

void MainWindow::_CreateLogDirIfNotExists()
{
    // The log holds the user's e-mail address and package paths: the folder is the user's only.
    PrivateLog::ProtectFolder(_GetLogDirPath());
}

QString MainWindow::_GetApplicationSupportDirPath()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(path);
    return path;
}

QString MainWindow::GetSingleInstanceLockPath()
{
    return _GetApplicationSupportDirPath() + QStringLiteral("/") + QString::fromUtf8(SINGLE_INSTANCE_FILE);
}

void MainWindow::InitializeLogging()
{
    _CreateLogDirIfNotExists();
    // The configuration names its files below ${LogDir}; the property shadows the environment.
    const QString configPath = GetLoggerConfigFilePath();
    log4cplus::helpers::Properties properties;
    if (!configPath.isEmpty())
        properties = log4cplus::helpers::Properties(configPath.toStdString());
    properties.setProperty(_LOG_DIR_PROPERTY, _GetLogDirPath().toStdString());
    PrivateLog::RegisterAppenders();
    log4cplus::PropertyConfigurator configurator(properties, log4cplus::Logger::getDefaultHierarchy(),
                                                 log4cplus::PropertyConfigurator::fShadowEnvironment);
    // The files the configuration opens are created owner-only, whatever appender it names (this runs
    // before any thread of ours creates files).
    const mode_t previousMask = ::umask(S_IRWXG | S_IRWXO);
    configurator.configure();
    ::umask(previousMask);
}

void MainWindow::_UpdateCloudLoggerLayout(const std::map<std::string, std::string>& fields)
{
    CloudLogger::UpdateLayout(fields);
}

std::string MainWindow::_ReadStoredToken(const TokenKey& tokenKey)
{
    const std::string stored = QSettings().value(CONFIG_KEY_TOKEN).toString().toStdString();
    if (stored.empty())
        return stored;
    const Orvane::LibLocker::EvpCrypto installationCipher(tokenKey.Key(), tokenKey.Iv());
    if (_IsPlausibleToken(installationCipher.GetDecryptedValue(stored)))
        return stored;

    // Stored by an earlier version with the built-in key: read it once and store it again with
    // this installation's key.
    const std::string token = Orvane::LibLocker::EvpCrypto().GetDecryptedValue(stored);
    if (!_IsPlausibleToken(token))
        return stored;
    const std::string restored = installationCipher.GetEncryptedValue(token);
    if (restored.empty())
        return stored;
    QSettings().setValue(CONFIG_KEY_TOKEN, QString::fromStdString(restored));
    LOG4CPLUS_INFO(_logger, "The stored sign-in now uses this installation's key");
    return restored;
}

void MainWindow::_StoreToken(const std::string& encryptedToken)
{
    QSettings settings;
    if (encryptedToken.empty())
        settings.remove(CONFIG_KEY_TOKEN);
    else
        settings.setValue(CONFIG_KEY_TOKEN, QString::fromStdString(encryptedToken));
}
