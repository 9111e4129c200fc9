/*
 * Takes the single-instance lock in one non-blocking attempt and sorts the result three ways:
 * acquired with the lock handed to the caller, held by another running instance, or failed with a
 * readable reason. _DescribeFailure builds that reason from the folder's state, the lock error and
 * the errno saved right after the attempt.
 */
#include "SingleInstance.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace {

// QLockFile reports only a category; the folder tells the user what to fix.
QString _DescribeFailure(const QString& lockFilePath, QLockFile::LockError error, int savedErrno)
{
    // Checks run in order from the folder to the error category to errno, and the first that
    // matches gives the reason.
    const QFileInfo folder(QFileInfo(lockFilePath).absolutePath());
    QString reason;
    if (!folder.exists())
        reason = QStringLiteral("the folder %1 does not exist and could not be created").arg(folder.filePath());
    else if (!folder.isDir())
        reason = QStringLiteral("%1 is not a folder").arg(folder.filePath());
    else if (error == QLockFile::PermissionError)
        reason = QStringLiteral("permission denied in %1").arg(folder.filePath());
    else if (savedErrno != 0)
        reason = QString::fromLocal8Bit(std::strerror(savedErrno));
    else
        reason = QStringLiteral("unknown error");
    return QStringLiteral("Unable to create the lock file %1: %2").arg(lockFilePath, reason);
}

} // namespace

SingleInstance::Result SingleInstance::Acquire(const QString& lockFilePath)
{
    Result result;
    auto lock = std::make_unique<QLockFile>(lockFilePath);
    // errno is cleared so that any value seen after a failure comes from tryLock.
    errno = 0;
    if (lock->tryLock(0)) {
        result.outcome = Outcome::Acquired;
        result.lock = std::move(lock);
        return result;
    }
    // errno is saved before any other call can overwrite it.
    const int savedErrno = errno;
    // LockFailedError means a live process holds the lock; any other error means the file could
    // not be made.
    if (lock->error() == QLockFile::LockFailedError) {
        result.outcome = Outcome::HeldByOther;
        return result;
    }
    result.outcome = Outcome::Failed;
    result.error = _DescribeFailure(lockFilePath, lock->error(), savedErrno);
    return result;
}
