// Dropped or browsed DCP folders becoming jobs.
#include "MainWindow.h"

#include "AppAddresses.h"
#include "AppConstants.h"
#include "DcpActionsDialog.h"
#include "PlatformHelpers.h"
#include "ui_MainWindow.h"

#include <LibLocker/FailureCause.h>
#include <LibLocker/Utils.h>

#include <LibDcp/Exceptions.h>

#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMimeData>
#include <QScrollBar>

#include <boost/filesystem/operations.hpp>

#include <log4cplus/loggingmacros.h>

#include <cstdint>
#include <filesystem>
#include <memory>

using Orvane::CppUtils::OrvaneException;
using Orvane::CppUtils::StringUtils;

namespace {

// Destination names tried for one DCP: the name itself and 999 numbered ones.
const int _MAX_DUPLICATE_FOLDERS = 1000;

// A file's path relative to the DCP folder, for messages.
QString _GetRelativePath(const std::string& filePath, const QString& dcpPath)
{
    // boost's relative resolves the paths on disk and may throw; the caller falls back to the file
    // name. Example: "/m/FILM/CPL.xml" against "/m/FILM" gives "CPL.xml".
    const boost::filesystem::path relative =
        boost::filesystem::relative(boost::filesystem::path(filePath), boost::filesystem::path(dcpPath.toStdString()));
    return QString::fromStdString(relative.string());
}

// Whether an entry of any kind (a dangling link included) has this name; one that cannot be looked
// at counts as present.
bool _EntryExists(const std::string& path)
{
    // The non-throwing overload: an error other than a missing name leaves the type "none", which
    // counts as present, so a name that cannot be checked is never chosen.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    // symlink_status does not follow links, so a dangling link still takes its name.
    return status.type() != std::filesystem::file_type::not_found;
}

std::string _CleanPath(const std::string& path)
{
    // cleanPath drops doubled separators, ".", ".." and a trailing slash, so "/a//b/" and "/a/b"
    // match in the taken set.
    return QDir::cleanPath(QString::fromStdString(path)).toStdString();
}

QString _Quoted(const QString& text)
{
    return QStringLiteral("\"%1\"").arg(text);
}

// Names the host the probe could not reach (the web site's), not the service's address.
QString _UnreachableText()
{
    return QStringLiteral("Unable to initiate DCP processing - connection to %1 is currently unavailable. Please check "
                          "the internet connection.")
        .arg(AppAddresses::WebSiteHost());
}

// A second intake while one is under way would read packages beside it and open its dialogs inside it.
QString _IntakeBusyText()
{
    return QStringLiteral("Unable to add more DCPs while the DCPs added before are being read. Please try again once "
                          "they are done.");
}

} // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Every drag is accepted here; what it carries is judged on drop.
    event->setDropAction(event->proposedAction());
    event->accept();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event)
{
    event->setDropAction(event->proposedAction());
    event->accept();
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    // Taken before anything waits: the drag's data need not outlive the wait.
    const bool hasUrls = event->mimeData() != nullptr && event->mimeData()->hasUrls();
    const QList<QUrl> urls = hasUrls ? event->mimeData()->urls() : QList<QUrl>();
    // The probe runs its own event loop, so the URLs were copied out of the event before it.
    if (!_IsInternetConnectionExist()) {
        _ShowBox(QMessageBox::Warning, _UnreachableText());
        event->ignore();
        return;
    }
    // A drop that carries no URLs adds nothing.
    if (!hasUrls)
        return;
    // The URLs leave through the dropped signal; the event is accepted only after that.
    emit dropped(urls);
    event->setDropAction(event->proposedAction());
    event->accept();
}

void MainWindow::_OnBrowseButtonClicked()
{
    // Reachability is checked before the busy check, so an offline user hears about the connection
    // first.
    if (!_IsInternetConnectionExist()) {
        _ShowBox(QMessageBox::Warning, _UnreachableText());
        return;
    }
    if (_intakeRunning) {
        _ShowBox(QMessageBox::Warning, _IntakeBusyText());
        return;
    }
    // Not signed in: the sign-in starts with an empty list, which _ReplayAfterSignIn takes to mean
    // browse.
    if (_loggedIn)
        _OnBrowseDcp();
    else
        _DoLoginToDralik(QList<QUrl>());
}

void MainWindow::_OnBrowseDcp()
{
    const QString path = QFileDialog::getExistingDirectory(this, tr("Choose DCP directory to add"), QString(),
                                                           QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (path.isEmpty())
        return;
    _AddJobs({path});
}

void MainWindow::_OnDcpsDropped(const QList<QUrl>& urls)
{
    // The URLs ride along with the sign-in, so the drop can be carried out once it succeeds.
    if (!_loggedIn) {
        _DoLoginToDralik(urls);
        return;
    }
    QList<QString> paths;
    for (const QUrl& url : urls) {
        const QString path = GetDroppedTargetPath(url);
        // An empty path means no local folder; each refused URL gets its own box and the rest
        // still go on.
        if (path.isEmpty()) {
            _ShowBox(QMessageBox::Critical,
                     QStringLiteral("Unable to process %1. Only folders on this computer can be added.")
                         .arg(_Quoted(url.toDisplayString(QUrl::RemoveUserInfo))));
            continue;
        }
        paths << path;
    }
    _AddJobs(paths);
}

void MainWindow::_ReplayAfterSignIn(const QList<QUrl>& urls)
{
    // Returns before _replayTimer is stopped, so the timer keeps running while a sign-in is still
    // under way.
    if (_loginInProgress)
        return;
    _replayTimer.stop();
    // A sign-in that ended without success drops the waiting drop or browse.
    if (!_loggedIn)
        return;
    // An empty list stands for a browse, as _OnBrowseButtonClicked passes one.
    if (urls.isEmpty())
        _OnBrowseDcp();
    else
        _OnDcpsDropped(urls);
}

void MainWindow::_ShowRepairNotes()
{
    Locker* locker = _locker.load();
    if (locker == nullptr)
        return;
    // Saved with the queue first: a note is lost neither by a crash nor by a cancelled intake.
    _SaveJobsStatus();
    const std::vector<std::string> notes = locker->TakeRepairNotes();
    for (const std::string& note : notes) {
        LOG4CPLUS_WARN(_logger, note);
        _ShowBox(QMessageBox::Warning, QString::fromStdString(note));
    }
    // A second save follows only when there were notes.
    if (!notes.empty())
        _SaveJobsStatus();
}

void MainWindow::_ShowIntakeStatus(const QString& text)
{
    // Hiding the line also removes the bottom room the rows were given for it.
    if (text.isEmpty()) {
        _intakeStatus->hide();
        _ui->layoutScrollArea->setContentsMargins(0, 0, 0, 0);
        return;
    }
    // Along the bottom of the drop area or the rows, whichever shows. Over the rows it leaves their scroll bar
    // free, and the list gets room at its end as high as the line, so that every row can be scrolled above it.
    const QRect area = _ui->stackedWidget->geometry();
    const int height = _intakeStatus->sizeHint().height();
    int width = area.width();
    if (_ui->stackedWidget->currentWidget() == _ui->wgtProgressPage) {
        // The rows get room at their end as high as the line, so the last row can scroll above it.
        _ui->layoutScrollArea->setContentsMargins(0, 0, 0, height);
        const QScrollBar* bar = _ui->scrollArea->verticalScrollBar();
        // With a visible scroll bar the line is narrowed by its width, so the bar stays clickable.
        if (bar->isVisible())
            width -= bar->width();
    }
    _intakeStatus->setGeometry(area.left(), area.bottom() + 1 - height, width, height);
    const QFontMetrics metrics(_intakeStatus->font());
    // Elided in the middle, which keeps both the words in front and the end of the quoted name.
    _intakeStatus->setText(metrics.elidedText(text, Qt::ElideMiddle, _intakeStatus->contentsRect().width()));
    _intakeStatus->show();
    // Raised above the stacked widget it lies over.
    _intakeStatus->raise();
}

void MainWindow::_AddJobs(const QList<QString>& paths)
{
    // Only one intake at a time; a second one is refused with a box.
    if (_intakeRunning) {
        _ShowBox(QMessageBox::Warning, _IntakeBusyText());
        return;
    }
    // Set before anything waits, so a click during a wait finds the intake running.
    _intakeRunning = true;
    _intakeAbandoned = false;
    // However the intake ends, another may begin and its line goes.
    struct IntakeEnd {
        MainWindow& window;
        ~IntakeEnd()
        {
            window._intakeRunning = false;
            window._ShowIntakeStatus(QString());
        }
    } const intakeEnd{*this};
    try {
        // Each path is looked at off the GUI thread: a slow or hanging disk never freezes the window.
        enum class Kind { NOT_LOCAL, FILE, NO_ASSETMAP, DCP };
        // What the look found; the look holds it too, since a given-up intake leaves it to end on its own.
        struct Look {
            Kind kind = Kind::NOT_LOCAL;
            bool encrypted = false;
            std::string unrepaired;
        };
        // Only packages that were found and read go to the actions dialog.
        QList<DcpInfo> offers;
        for (const QString& path : paths) {
            const QString name = QDir(path).dirName();
            // Shared with the work: if the intake is given up, the work may still write to it
            // after this frame is gone.
            const auto look = std::make_shared<Look>();
            // Each path's wait has its own number, so a late report from an earlier path can be
            // told apart.
            const std::uint64_t wait = ++_intakeWaits;
            _ShowIntakeStatus(QStringLiteral("Reading DCP %1...").arg(_Quoted(name)));
            // Told from the look's thread; a report that comes after its wait has ended is not shown.
            const auto repairing = [this, wait, name]() {
                QMetaObject::invokeMethod(
                    this,
                    [this, wait, name]() {
                        // A stale report is skipped. Example: the first path's wait is 3; once the
                        // second path takes 4, a late report carrying 3 shows nothing.
                        if (_intakeRunning && wait == _intakeWaits)
                            _ShowIntakeStatus(QStringLiteral("Repairing DCP %1...").arg(_Quoted(name)));
                    },
                    Qt::QueuedConnection);
            };
            try {
                // The engine and a copy of the logger are captured by value, so the work holds
                // nothing of this frame.
                Locker* locker = _locker.load();
                const log4cplus::Logger logger = _logger;
                // False means the intake was given up during the wait: the whole intake ends here
                // and IntakeEnd resets its state.
                const bool looked = _RunForIntake([look, path, locker, logger, repairing]() {
                    LOG4CPLUS_DEBUG(logger, "Looking at the package in " + path.toStdString());
                    // An empty or relative path is left as NOT_LOCAL.
                    if (path.isEmpty() || QDir::isRelativePath(path))
                        return;
                    if (QFileInfo(path).isFile()) {
                        look->kind = Kind::FILE;
                        return;
                    }
                    // An in-place encryption that a crash interrupted is repaired before the package is read.
                    try {
                        locker->RepairPackage(path.toStdString(), repairing);
                    } catch (const std::exception& error) {
                        // A failed repair ends the look; its message is shown after the wait,
                        // ahead of the kind.
                        look->unrepaired = error.what();
                        return;
                    }
                    // A drive that goes away as the package is read leaves files unseen, not missing: the failure
                    // in hand says so first, else a look at the folder.
                    const auto driveGone = [&look, &path](const std::exception* error) {
                        look->unrepaired =
                            error ? Orvane::LibLocker::FailureCause::Unreachable(path.toStdString(), *error)
                                  : Orvane::LibLocker::FailureCause::Unreachable(path.toStdString());
                        // A non-empty cause means the folder could not be reached.
                        return !look->unrepaired.empty();
                    };
                    const QDir folder(path);
                    // Either "ASSETMAP" or "ASSETMAP.xml" marks a package.
                    if (!QFileInfo::exists(folder.filePath(QStringLiteral("ASSETMAP"))) &&
                        !QFileInfo::exists(folder.filePath(QStringLiteral("ASSETMAP.xml")))) {
                        if (!driveGone(nullptr))
                            look->kind = Kind::NO_ASSETMAP;
                        return;
                    }
                    // Set before the encryption check: a lost drive after it still leaves the
                    // cause in unrepaired, which is checked before the kind.
                    look->kind = Kind::DCP;
                    try {
                        look->encrypted = Orvane::LibLocker::Utils::IsDcpEncrypted(path.toStdString());
                    } catch (const std::exception& error) {
                        // A failure a lost drive does not explain leaves the work; _RunForIntake
                        // throws it again here, and the handler below reports it.
                        if (!driveGone(&error))
                            throw;
                    } catch (...) {
                        if (!driveGone(nullptr))
                            throw;
                    }
                });
                if (!looked)
                    return;
            } catch (...) {
                // The box names the file that failed where the failure says which; the log adds why.
                QString text;
                std::string reason = "an unknown failure";
                // The box names the failing file relative to the package when the exception
                // carries a file path, and the package alone otherwise.
                const auto withFile = [&](const OrvaneException& error, const char* whole, const char* inDcp) {
                    reason = error.what();
                    std::string file;
                    if (!error.GetInfo(Orvane::LibDcp::ExceptionInfoKey::FilePath, file)) {
                        text = QString::fromUtf8(whole) + _Quoted(name);
                        return;
                    }
                    QString relative;
                    try {
                        // The relative path can throw; the file name alone is used then.
                        relative = _GetRelativePath(file, path);
                    } catch (const std::exception&) {
                        relative = QString::fromStdString(std::filesystem::path(file).filename().string());
                    }
                    text = QString::fromUtf8(inDcp).arg(_Quoted(relative), _Quoted(name));
                };
                // A document whose contents could not be read: the box says which element of which file.
                const auto unreadable = [&](const OrvaneException& error) {
                    // Without an element name the failure is not about a document's contents, and
                    // the caller falls back to its own text.
                    if (error.GetInfo(Orvane::LibDcp::ExceptionInfoKey::ElementName).empty())
                        return false;
                    reason = error.what();
                    text = QStringLiteral("Failed to read DCP from ") + path + QStringLiteral(": ") +
                           QString::fromStdString(Orvane::LibLocker::FailureCause::Describe(error));
                    return true;
                };
                try {
                    // Thrown again to be sorted. The specific kinds come before OrvaneException,
                    // which would otherwise catch them all.
                    throw;
                } catch (const Orvane::LibDcp::SignatureFailureException& error) {
                    withFile(error, "Signature verification failed for DCP ", "Signature verification failed for %1 in DCP %2");
                } catch (const Orvane::LibDcp::SchemaValidationFailureException& error) {
                    withFile(error, "Schema validation failed for DCP ", "Schema validation failed for %1 in DCP %2");
                } catch (const Orvane::LibDcp::XmlParsingFailureException& error) {
                    withFile(error, "XML parsing failed for DCP ", "XML parsing failed for %1 in DCP %2");
                } catch (const Orvane::CppUtils::IoErrorException& error) {
                    withFile(error, "Error while reading asset in DCP ", "Error while reading asset %1 in DCP %2");
                } catch (const Orvane::CppUtils::NotFoundException& error) {
                    // A missing element of a document is reported as unreadable contents; other
                    // missing things as a missing asset.
                    if (!unreadable(error))
                        withFile(error, "Asset missing in DCP ", "Asset %1 missing in DCP %2");
                } catch (const OrvaneException& error) {
                    if (!unreadable(error)) {
                        reason = error.what();
                        text = QStringLiteral("Failed to read DCP from ") + path;
                    }
                } catch (const std::exception& error) {
                    reason = error.what();
                    text = QStringLiteral("Failed to read DCP from ") + path;
                } catch (...) {
                    text = QStringLiteral("Failed to read DCP from ") + path;
                }
                // The line is cleared before the box, so it is not left standing while the box
                // waits.
                _ShowIntakeStatus(QString());
                _ShowBox(QMessageBox::Critical, text);
                LOG4CPLUS_ERROR(_logger, (text + QStringLiteral(" since ") + QString::fromStdString(reason)).toStdString());
                // One failing package does not stop the ones after it.
                continue;
            }
            _ShowIntakeStatus(QString());
            // A failed repair or an unreachable folder wins over whatever kind was found.
            if (!look->unrepaired.empty()) {
                _ShowErrorMessage(QStringLiteral("Failed to read DCP from ") + path + QStringLiteral(": ") +
                                  QString::fromStdString(look->unrepaired));
                continue;
            }
            switch (look->kind) {
            case Kind::NOT_LOCAL:
                _ShowBox(QMessageBox::Critical,
                         QStringLiteral("Unable to process %1. Please select a folder on this computer containing a "
                                        "valid DCP.")
                             .arg(_Quoted(path)));
                break;
            case Kind::FILE:
                _ShowBox(QMessageBox::Critical,
                         QStringLiteral("Unable to process %1. Please select a folder containing a valid DCP.")
                             .arg(_Quoted(path)));
                break;
            case Kind::NO_ASSETMAP:
                _ShowErrorMessage(QStringLiteral("No valid DCP found in ") + _Quoted(name));
                break;
            case Kind::DCP:
                offers.append(DcpInfo{path, look->encrypted, false});
                break;
            }
        }
        // Told before the actions dialog, which the user may cancel.
        _ShowRepairNotes();
        // No package was found: the notes have been shown, and no dialog follows.
        if (offers.isEmpty())
            return;

        // The dialog runs its own modal loop; the packages are queued only if it is accepted.
        DcpActionsDialog dialog(offers, nullptr);
        if (dialog.exec() != QDialog::Accepted)
            return;

        for (const DcpInfo& info : dialog.dcpInfos) {
            // Checked before each job, since the dialogs and waits below let a close or a sign-out
            // give the intake up.
            if (_intakeAbandoned)
                return;
            // The engine encrypts in place through its own safe replacement: no destination.
            if (_settingsDialog.DeleteSourceDcp()) {
                _AddJob(info.path, QString(), info.encrypt, info.upload);
                continue;
            }
            // Without encryption nothing is written, so no destination is needed.
            if (!info.encrypt) {
                _AddJob(info.path, QString(), false, info.upload);
                continue;
            }
            QString destination = _settingsDialog.GetDestinationPath();
            if (destination.isEmpty()) {
                destination = QFileDialog::getExistingDirectory(this, QStringLiteral("Select encryption destination directory"),
                                                                info.path,
                                                                QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
                // The folder dialog was cancelled: only this DCP is skipped, and the next
                // encrypted one asks again, since no path was saved.
                if (destination.isEmpty()) {
                    _ShowErrorMessage(QStringLiteral("Set Encrypted DCP location to continue"));
                    continue;
                }
                // Saved, so later DCPs of this intake and later intakes use it without asking.
                _settingsDialog.SetDestinationPath(destination);
            }
            // Example: destination "/enc" and source "/m/FILM" give "/enc/FILM".
            destination += QStringLiteral("/") + QDir(info.path).dirName();
            // Taken: every entry on disk, and the destinations of queued jobs, this intake's included.
            std::set<std::string> taken;
            // Read again for each DCP, so jobs queued earlier in this loop count too. Two DCPs
            // both named FILM get "/enc/FILM" and "/enc/FILM_1" before either folder exists.
            for (const Locker::Job& job : _locker.load()->GetJobs())
                if (!job.destinationPath.empty())
                    taken.insert(_CleanPath(job.destinationPath));
            try {
                std::string unique;
                const std::string wanted = destination.toStdString();
                // The references are safe because _RunOffGuiThread returns only after the work has
                // finished.
                _RunOffGuiThread([this, &unique, &wanted, &taken]() { unique = _GetUniqueDirectoryName(wanted, taken); });
                destination = QString::fromStdString(unique);
            } catch (const std::exception& error) {
                _ShowErrorMessage(QStringLiteral("Unable to choose a destination folder for DCP %1: %2")
                                      .arg(_Quoted(QDir(info.path).dirName()), QString::fromUtf8(error.what())));
                continue;
            }
            _AddJob(info.path, destination, true, info.upload);
        }

        if (_intakeAbandoned)
            return;
        // The engine's whole job list goes to _ProcessJobs, not only the jobs this intake added.
        const std::vector<Locker::Job> jobs = _locker.load()->GetJobs();
        if (!jobs.empty())
            _ProcessJobs(jobs);
    } catch (const std::exception& error) {
        _ShowErrorMessage(QStringLiteral("Unable to add the DCPs: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        _ShowErrorMessage(QStringLiteral("Unable to add the DCPs"));
    }
}

bool MainWindow::_AddJob(const QString& src, const QString& dst, bool encrypt, bool upload)
{
    const QString name = QDir(src).dirName();
    bool added = false;
    try {
        Locker::Job job;
        job.sourcePath = QDir(src).path().toStdString();
        if (encrypt) {
            job.flags |= Locker::EncryptRequested;
            if (!dst.isEmpty())
                job.destinationPath = QDir(dst).path().toStdString();
        }
        if (upload)
            job.flags |= Locker::UploadRequested;
        if (_verificationDisabled) {
            LOG4CPLUS_WARN(_logger, "Verification is disabled");
            // Clears only the verify bit and leaves the other flags as they are.
            job.flags &= ~static_cast<std::uint32_t>(Locker::VerifyRequested);
        }
        // Listing the package reads it: off the GUI thread.
        Locker* locker = _locker.load();
        _ShowIntakeStatus(QStringLiteral("Reading DCP %1...").arg(_Quoted(name)));
        // The job is copied into the work, and the engine reads the package off the GUI thread;
        // added stays false when the intake is given up.
        added = _RunForIntake([locker, job]() { locker->AddJob(job); });
        _ShowIntakeStatus(QString());
    } catch (const std::exception& error) {
        _ShowIntakeStatus(QString());
        _ShowErrorMessage(QStringLiteral("Unable to add DCP %1 to the queue: %2")
                              .arg(_Quoted(name), QString::fromStdString(Orvane::LibLocker::FailureCause::Describe(error))));
    } catch (...) {
        _ShowIntakeStatus(QString());
        _ShowErrorMessage(QStringLiteral("Unable to add the DCP from ") + src);
    }
    // False also when the engine threw; the user has been told in that case.
    return added;
}

std::string MainWindow::_GetUniqueDirectoryName(const std::string& path, const std::set<std::string>& taken)
{
    // Counter 0 tries the path itself, 1 to 999 try path_1 to path_999: 1000 names in all.
    for (int counter = 0; counter < _MAX_DUPLICATE_FOLDERS; ++counter) {
        const std::string candidate = counter == 0 ? path : path + "_" + std::to_string(counter);
        // A name is free only if no queued destination has it after cleaning and nothing on disk
        // has it.
        if (taken.count(_CleanPath(candidate)) == 0 && !_EntryExists(candidate))
            return candidate;
    }
    LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Unable to create directory %s due to presence of duplicate directories",
                                                      path.c_str()));
    // Reached once all 1000 names are taken.
    throw Orvane::CppUtils::InvalidParameterException("Number of duplicate directories exceeds maximum range");
}
