#pragma once

#include <QDialog>
#include <QString>

#include <atomic>

namespace Ui {
class SettingsDialog;
}

// The window's settings page. Its widgets hold the values for the whole run; the dialog stores the
// destination folder and the completion choice itself, each as soon as it changes.
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    explicit SettingsDialog(QWidget* parent = nullptr);
    ~SettingsDialog() override;

    bool LaunchDralikOnCompletion() const;
    // Encrypt in place: the encrypted DCP replaces the source DCP's files.
    bool DeleteSourceDcp() const;
    // Safe from any thread: answered from a copy of the check box's state.
    bool GetHttpUpload() const;
    void SetHttpUpload(bool httpUpload);
    int GetMaxParallelUpload() const;
    // Held within 1 to 128.
    void SetMaxParallelUpload(int maxParallelUpload);
    QString GetDestinationPath() const;
    void SetDestinationPath(const QString& path);
    void SetUploadJobPending(bool pending);
    void SetMaxParallelUploadSliderEnabled(bool enabled);
    void SetMaxParallelUploadSpinBoxEnabled(bool enabled);

private slots:
    void _OnBrowseDestPathClicked();
    void _OnHttpUploadCheckBoxClicked();
    void _OnDeleteDcpClicked(bool checked);

private:
    void _StoreDestinationPath() const;
    void _StoreLaunchChoice() const;

    Ui::SettingsDialog* _ui;
    bool _uploadJobPending;
    std::atomic<bool> _httpUpload;
};
