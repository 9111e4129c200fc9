#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QTableWidgetItem;

namespace Ui {
class DcpActionsDialog;
}

// One DCP offered to the actions dialog. Handed in, `encrypt` says whether the DCP is already
// encrypted; on the dialog's own list after OK, `encrypt` and `upload` are the user's choices.
struct DcpInfo {
    QString path;
    bool encrypt = false;
    bool upload = false;
};

// Modal choice of Encrypt and Upload per DCP. Every row keeps at least one action, an already
// encrypted DCP can only be uploaded, and turning encryption off is confirmed.
class DcpActionsDialog : public QDialog {
    Q_OBJECT

public:
    DcpActionsDialog(const QList<DcpInfo>& dcps, QWidget* parent = nullptr);
    ~DcpActionsDialog() override;

    QList<DcpInfo> dcpInfos;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void on_chkEncryptAll_stateChanged(int state);
    void on_chkUploadAll_stateChanged(int state);
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();
    void on_tableActions_itemChanged(QTableWidgetItem* changed);

private:
    enum Column { NAME_COLUMN = 0, ENCRYPT_COLUMN = 1, UPLOAD_COLUMN = 2 };

    void _Initialize(const QList<DcpInfo>& dcps);
    void _UpdateAllRows(int column, int state);
    bool _ConfirmEncryptionOff();

    Ui::DcpActionsDialog* _ui;
};
