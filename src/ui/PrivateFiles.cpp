#include "PrivateFiles.h"

#include <CppUtils/OrvaneException.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace {

const QFileDevice::Permissions _OWNER_ONLY = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const QFileDevice::Permissions _GROUP_OR_OTHER = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                 QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                 QFileDevice::WriteOther | QFileDevice::ExeOther;
const int _KEY_BYTES = 16;

log4cplus::Logger _Logger()
{
    return log4cplus::Logger::getInstance("MainWindow");
}

// Creates the file with mode 0600 unless it exists; never truncates.
bool _CreateOwnerOnly(const QString& path)
{
    const QByteArray nativePath = QFile::encodeName(path);
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

bool PrivateFiles::IsPrivate(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && (info.permissions() & _GROUP_OR_OTHER) == 0;
}

bool PrivateFiles::ProtectSettingsFile()
{
    const QString path = QSettings().fileName();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    if (!_CreateOwnerOnly(path))
        return false;
    if (!IsPrivate(path))
        return QFile::setPermissions(path, _OWNER_ONLY);
    return true;
}

bool PrivateFiles::WritePrivateFile(const QString& path, const QByteArray& bytes)
{
    const QString temporaryPath = path + QStringLiteral(".new");
    QFile::remove(temporaryPath);
    const QByteArray nativePath = QFile::encodeName(temporaryPath);
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (count <= 0)
            break;
        written += count;
    }
    const bool ok = written == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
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
        if (!PrivateFiles::IsPrivate(path)) {
            LOG4CPLUS_WARN(_Logger(), "The stored-token key file was readable by others; its rights are now 0600");
            QFile::setPermissions(path, _OWNER_ONLY);
        }
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = QByteArray::fromHex(file.readAll().trimmed());
            if (bytes.size() == 2 * _KEY_BYTES)
                return TokenKey(bytes.left(_KEY_BYTES).toStdString(), bytes.mid(_KEY_BYTES).toStdString());
        }
        LOG4CPLUS_WARN(_Logger(), "The stored-token key file is damaged; a new key is made and the stored sign-in is lost");
    }

    std::array<quint32, 2 * _KEY_BYTES / sizeof(quint32)> words{};
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), 2 * _KEY_BYTES);
    if (!QDir().mkpath(folder) || !PrivateFiles::WritePrivateFile(path, bytes.toHex() + '\n')) {
        Orvane::CppUtils::IoErrorException error("Unable to write the stored-token key file");
        error.SetInfo("FilePath", path.toStdString());
        throw error;
    }
    return TokenKey(bytes.left(_KEY_BYTES).toStdString(), bytes.mid(_KEY_BYTES).toStdString());
}
