/*
 * Keeps files that hold secrets readable by their user only. New files are created with mode 0600
 * through POSIX open, and existing files and the log folder are narrowed with chmod. A log4cplus
 * appender subclass, registered under its own factory name, makes each log file owner-only before
 * it is written. Whole files are replaced atomically through a temporary file. The token key file
 * is read, or created with fresh random bytes. RegisterAppenders must run before the logging
 * configuration is read for that appender name to resolve.
 */
#include "PrivateFiles.h"

#include <CppUtils/OrvaneException.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>

#include <log4cplus/fileappender.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <log4cplus/spi/factory.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <memory>
#include <mutex>

namespace {

// Mode 0600: read and write for the owner only.
const QFileDevice::Permissions _OWNER_ONLY = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Every group and other bit; a file counts as private only when none of them is set.
const QFileDevice::Permissions _GROUP_OR_OTHER = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                 QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                 QFileDevice::WriteOther | QFileDevice::ExeOther;
// Byte length of the key and of the IV each, so the key file holds 32 bytes written as 64 hex
// digits.
const int _KEY_BYTES = 16;

log4cplus::Logger _Logger()
{
    return log4cplus::Logger::getInstance("MainWindow");
}

// Creates the file with mode 0600 unless it exists; never truncates.
bool _CreateOwnerOnly(const QString& path)
{
    const QByteArray nativePath = QFile::encodeName(path);
    // O_CREAT without O_TRUNC or O_EXCL: an existing file opens as it is, with its contents and
    // mode kept. The 0600 mode applies only to a newly created file, and the umask can only remove
    // bits from it.
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// A rolling log file appender whose files are the user's only whatever the process umask: the file the
// base class opened is narrowed at once, and at each rollover the new file is made owner-only before the
// stream opens it.
class OwnerOnlyRollingFileAppender : public log4cplus::RollingFileAppender {
public:
    explicit OwnerOnlyRollingFileAppender(const log4cplus::helpers::Properties& properties)
        : log4cplus::RollingFileAppender(properties)
    {
        // filename is the base class's copy of the configured path.
        const QByteArray nativePath = QByteArray::fromStdString(filename);
        struct stat info {};
        // Only a regular file with group or other bits is narrowed; masking with S_IRWXU keeps the
        // owner's bits, for example 0644 becomes 0600.
        if (::stat(nativePath.constData(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0)
            ::chmod(nativePath.constData(), info.st_mode & S_IRWXU);
    }

protected:
    void open(std::ios_base::openmode mode) override
    {
        // The file is made with 0600 first, so the stream the base class opens next finds it
        // existing and keeps that mode.
        _CreateOwnerOnly(QFile::decodeName(QByteArray::fromStdString(filename)));
        log4cplus::RollingFileAppender::open(mode);
    }
};

} // namespace

// The logging configuration must name this exact string as the appender class.
const char* const PrivateLog::ROLLING_FILE_APPENDER = "OrvaneVantel::PrivateRollingFileAppender";

void PrivateLog::RegisterAppenders()
{
    static std::once_flag registered;
    // call_once keeps the registration to a single put, even when this is called again or from
    // several threads.
    std::call_once(registered, []() {
        // The factory builds an OwnerOnlyRollingFileAppender from the properties the configuration
        // gives for that appender.
        log4cplus::spi::getAppenderFactoryRegistry().put(
            std::make_unique<log4cplus::spi::FactoryTempl<OwnerOnlyRollingFileAppender, log4cplus::spi::AppenderFactory>>(
                LOG4CPLUS_TEXT(ROLLING_FILE_APPENDER)));
    });
}

bool PrivateLog::ProtectFolder(const QString& folder)
{
    // Missing parents are made owner-only too (the state folder's own rule); existing ones are left alone.
    QStringList missing;
    // Walks up from the cleaned path and prepends each missing ancestor, so creation runs
    // top-down. For example, with only /home/u existing, /home/u/a/b yields [/home/u/a,
    // /home/u/a/b]. The parent == path test stops the walk at the root.
    for (QString path = QDir::cleanPath(folder); !path.isEmpty() && !QFileInfo::exists(path);) {
        missing.prepend(path);
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            break;
        path = parent;
    }
    for (const QString& path : missing) {
        // EEXIST is accepted, because the folder may appear between the existence check and mkdir.
        if (::mkdir(QFile::encodeName(path).constData(), S_IRWXU) != 0 && errno != EEXIST)
            return false;
    }
    const QByteArray nativeFolder = QFile::encodeName(folder);
    struct stat info {};
    // stat follows symlinks, so a symlink to a directory passes as the folder.
    if (::stat(nativeFolder.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // chmod runs only when group or other bits are set, and it replaces the whole mode with 0700.
    bool ok = (info.st_mode & 077) == 0 || ::chmod(nativeFolder.constData(), S_IRWXU) == 0;
    // Only files directly in the folder are listed, and symlinks are left out; lstat below checks
    // again that each entry is a regular file.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        const QByteArray nativePath = QFile::encodeName(entry.filePath());
        struct stat fileInfo {};
        if (::lstat(nativePath.constData(), &fileInfo) != 0 || !S_ISREG(fileInfo.st_mode) || (fileInfo.st_mode & 077) == 0)
            continue;
        // ok is placed after the chmod, so every file is still tried after an earlier failure.
        ok = ::chmod(nativePath.constData(), fileInfo.st_mode & S_IRWXU) == 0 && ok;
    }
    return ok;
}

bool PrivateFiles::IsPrivate(const QString& path)
{
    const QFileInfo info(path);
    // A missing file is reported as not private.
    return info.exists() && (info.permissions() & _GROUP_OR_OTHER) == 0;
}

bool PrivateFiles::ProtectSettingsFile()
{
    // The default QSettings takes its file from the organization and application names, so those
    // must be set before this runs.
    const QString path = QSettings().fileName();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // Creates the file with 0600 when it is missing; an existing file keeps its mode and is
    // narrowed next.
    if (!_CreateOwnerOnly(path))
        return false;
    if (!IsPrivate(path))
        return QFile::setPermissions(path, _OWNER_ONLY);
    return true;
}

bool PrivateFiles::WritePrivateFile(const QString& path, const QByteArray& bytes)
{
    // The temporary file sits beside the target, so rename stays on one file system and replaces
    // the target in one step.
    const QString temporaryPath = path + QStringLiteral(".new");
    // A leftover .new from an earlier attempt is removed, so O_EXCL can succeed.
    QFile::remove(temporaryPath);
    const QByteArray nativePath = QFile::encodeName(temporaryPath);
    // O_EXCL fails on any existing entry at the path, symlinks included, so the bytes go only into
    // a file made here with 0600.
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        // A failed or zero-length write ends the loop; the short count then makes ok false.
        if (count <= 0)
            break;
        written += count;
    }
    // fsync before rename makes sure the file that takes the target's name already holds all the
    // bytes on disk.
    const bool ok = written == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    // On any failure the temporary file is removed and the target is left as it was.
    if (!ok || ::rename(nativePath.constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(temporaryPath);
        return false;
    }
    return true;
}

const char* const TokenKey::FILE_NAME = "TokenKey";

TokenKey::TokenKey(std::string key, std::string iv)
    : _key(std::move(key))
    , _iv(std::move(iv))
{
}

TokenKey TokenKey::LoadOrCreate(const QString& folder)
{
    const QString path = QDir(folder).filePath(FILE_NAME);
    QFile file(path);
    if (file.exists()) {
        // The file's rights are narrowed before it is read.
        if (!PrivateFiles::IsPrivate(path)) {
            LOG4CPLUS_WARN(_Logger(), "The stored-token key file was readable by others; its rights are now 0600");
            QFile::setPermissions(path, _OWNER_ONLY);
        }
        if (file.open(QIODevice::ReadOnly)) {
            // trimmed drops the newline written below. Of a 64-digit file, the first 16 bytes
            // become the key and the last 16 the IV; any other decoded length counts as damaged.
            const QByteArray bytes = QByteArray::fromHex(file.readAll().trimmed());
            if (bytes.size() == 2 * _KEY_BYTES)
                return TokenKey(bytes.left(_KEY_BYTES).toStdString(), bytes.mid(_KEY_BYTES).toStdString());
        }
        // Reached when the file cannot be opened or has the wrong length; a new key then
        // overwrites it, and a token stored under the old key can no longer be read.
        LOG4CPLUS_WARN(_Logger(), "The stored-token key file is damaged; a new key is made and the stored sign-in is lost");
    }

    // 32 bytes held in 32 / 4 = 8 words.
    std::array<quint32, 2 * _KEY_BYTES / sizeof(quint32)> words{};
    // The system generator draws from the operating system's secure random source.
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), 2 * _KEY_BYTES);
    // The file holds 64 lowercase hex digits and a newline; when the folder cannot be made or the
    // file cannot be written, no key is returned.
    if (!QDir().mkpath(folder) || !PrivateFiles::WritePrivateFile(path, bytes.toHex() + '\n')) {
        Orvane::CppUtils::IoErrorException error("Unable to write the stored-token key file");
        error.SetInfo("FilePath", path.toStdString());
        throw error;
    }
    return TokenKey(bytes.left(_KEY_BYTES).toStdString(), bytes.mid(_KEY_BYTES).toStdString());
}
