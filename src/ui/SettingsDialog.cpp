/*
 * Settings page of the main window. The constructor builds the widgets, loads the destination
 * folder and the launch choice from QSettings, and wires the check boxes, the slider and the spin
 * box. Getters read the widgets directly, except the HTTP upload flag, which is mirrored into an
 * atomic copy on every toggle. The destination folder and the launch choice are written back as
 * they change and once more in the destructor. While an upload job is pending, clicks on the HTTP
 * upload box are undone.
 */
#include "SettingsDialog.h"

#include "AppAddresses.h"
#include "AppConstants.h"
#include "ui_SettingsDialog.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>

SettingsDialog::SettingsDialog(QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui::SettingsDialog())
    , _uploadJobPending(false)
    , _httpUpload(false)
{
    _ui->setupUi(this);
    // Removes the title bar's context help button.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The version is appended to the label text set in the form.
    _ui->lblProductVersion->setText(_ui->lblProductVersion->text() + QString::fromUtf8(PRODUCT_VERSION));
    // Fills the %1 placeholder of the check box text with the web site host.
    _ui->chkShallLaunchDr->setText(_ui->chkShallLaunchDr->text().arg(AppAddresses::WebSiteHost()));
    // The copy is taken before the toggled connection exists, so _httpUpload matches the box from
    // the start.
    _httpUpload = _ui->chkHttpUpload->isChecked();

    connect(_ui->chkDeleteDcp, &QCheckBox::clicked, this, &SettingsDialog::_OnDeleteDcpClicked);
    // The two connections mirror each other; setValue with an unchanged value emits nothing, so
    // the pair does not loop.
    connect(_ui->spinBoxParallelUpload, &QSpinBox::valueChanged, _ui->sliderParallelUpload, &QSlider::setValue);
    connect(_ui->sliderParallelUpload, &QSlider::valueChanged, _ui->spinBoxParallelUpload, &QSpinBox::setValue);
    connect(_ui->btnBrowseDst, &QPushButton::clicked, this, &SettingsDialog::_OnBrowseDestPathClicked);
    connect(_ui->chkHttpUpload, &QCheckBox::clicked, this, &SettingsDialog::_OnHttpUploadCheckBoxClicked);
    // toggled also fires on setChecked calls, so SetHttpUpload and the undo in
    // _OnHttpUploadCheckBoxClicked update the copy too.
    connect(_ui->chkHttpUpload, &QCheckBox::toggled, this, [this](bool checked) { _httpUpload = checked; });

    _ui->lineEdit->setText(QSettings().value(CONFIG_KEY_ENCRYPTED_DCP_PATH).toString());
    // The field is narrower than most paths: the whole one is its tool tip.
    _ui->lineEdit->setToolTip(_ui->lineEdit->text());
    // A default of 1 turns launching on when nothing is stored yet.
    _ui->chkShallLaunchDr->setChecked(QSettings().value(LAUNCH_ORVANE_VANTEL, 1).toBool());
    // Stored as soon as the user changes it, not only at exit.
    connect(_ui->chkShallLaunchDr, &QCheckBox::toggled, this, [this]() { _StoreLaunchChoice(); });
}

SettingsDialog::~SettingsDialog()
{
    // Both values are stored before _ui is deleted, because they are read from its widgets.
    _StoreDestinationPath();
    _StoreLaunchChoice();
    delete _ui;
}

bool SettingsDialog::LaunchDralikOnCompletion() const
{
    return _ui->chkShallLaunchDr->isChecked();
}

bool SettingsDialog::DeleteSourceDcp() const
{
    return _ui->chkDeleteDcp->isChecked();
}

bool SettingsDialog::GetHttpUpload() const
{
    return _httpUpload;
}

void SettingsDialog::SetHttpUpload(bool httpUpload)
{
    _ui->chkHttpUpload->setChecked(httpUpload);
}

int SettingsDialog::GetMaxParallelUpload() const
{
    return _ui->spinBoxParallelUpload->value();
}

void SettingsDialog::SetMaxParallelUpload(int maxParallelUpload)
{
    _ui->spinBoxParallelUpload->setValue(maxParallelUpload);
}

QString SettingsDialog::GetDestinationPath() const
{
    return _ui->lineEdit->text();
}

void SettingsDialog::SetDestinationPath(const QString& path)
{
    _ui->lineEdit->setText(path);
    _ui->lineEdit->setToolTip(path);
    _StoreDestinationPath();
}

void SettingsDialog::SetUploadJobPending(bool pending)
{
    _uploadJobPending = pending;
}

void SettingsDialog::SetMaxParallelUploadSliderEnabled(bool enabled)
{
    _ui->sliderParallelUpload->setEnabled(enabled);
}

void SettingsDialog::SetMaxParallelUploadSpinBoxEnabled(bool enabled)
{
    _ui->spinBoxParallelUpload->setEnabled(enabled);
}

void SettingsDialog::_OnBrowseDestPathClicked()
{
    const QString path = QFileDialog::getExistingDirectory(this, tr("Save Dcp at"), QString(),
                                                           QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // An empty path means the folder dialog was cancelled, so the current path is kept.
    if (!path.isEmpty())
        SetDestinationPath(path);
}

void SettingsDialog::_OnHttpUploadCheckBoxClicked()
{
    // clicked arrives after the box has already changed state, so setting the opposite state
    // undoes the click; setChecked does not emit clicked, so this does not run again.
    if (_uploadJobPending) {
        QMessageBox::information(nullptr, QString::fromUtf8(INFO_MESSAGE_BOX_TITLE),
                                 QStringLiteral("Please cancel the existing uploads to change this setting."),
                                 QMessageBox::Ok);
        _ui->chkHttpUpload->setChecked(!_ui->chkHttpUpload->isChecked());
    }
    // The parallel upload controls follow the box's final state, including after an undone click.
    const bool enabled = _ui->chkHttpUpload->isChecked();
    SetMaxParallelUploadSliderEnabled(enabled);
    SetMaxParallelUploadSpinBoxEnabled(enabled);
}

// Encrypting in place leaves no clear copy of the DCP, so turning it on is confirmed first.
void SettingsDialog::_OnDeleteDcpClicked(bool checked)
{
    if (checked) {
        // No is the default button, so pressing Enter keeps the originals.
        const QMessageBox::StandardButton answer = QMessageBox::warning(
            this, DRLOCKER_MESSAGE_BOX_TITLE,
            tr("Encrypted DCPs will replace their originals: the files of the original DCP are overwritten "
               "by their encrypted versions once encryption has succeeded, and no unencrypted copy is kept. "
               "Do you want to replace original DCPs?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            _ui->chkDeleteDcp->setChecked(false);
            checked = false;
        }
    }
    // While replacing in place, the output goes over the source, so the destination controls are
    // disabled.
    _ui->btnBrowseDst->setDisabled(checked);
    _ui->lineEdit->setDisabled(checked);
}

void SettingsDialog::_StoreDestinationPath() const
{
    QSettings().setValue(CONFIG_KEY_ENCRYPTED_DCP_PATH, _ui->lineEdit->text());
}

void SettingsDialog::_StoreLaunchChoice() const
{
    // Stored as 1 or 0, the same form the constructor reads with its default of 1.
    QSettings().setValue(LAUNCH_ORVANE_VANTEL, _ui->chkShallLaunchDr->isChecked() ? 1 : 0);
}
