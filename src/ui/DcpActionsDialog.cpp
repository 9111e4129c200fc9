/*
 * Shows one table row per DCP, with a name cell and Encrypt and Upload check cells, plus two
 * summary boxes above the columns. The table is filled with its signals blocked. After that, every
 * cell change runs on_tableActions_itemChanged, which keeps at least one action per row and
 * recomputes both summary boxes. A summary box in a full state pushes that state to every
 * checkable cell in its column. An event filter asks for confirmation before a checked encryption
 * control is pressed. OK copies the choices into dcpInfos.
 */
#include "DcpActionsDialog.h"

#include "AppConstants.h"
#include "ui_DcpActionsDialog.h"

#include <QDir>
#include <QMessageBox>
#include <QMouseEvent>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTableWidgetItem>

namespace {

// Cells of already encrypted DCPs have no flags, so they count as not checkable.
bool _IsCheckable(const QTableWidgetItem* item)
{
    return item != nullptr && (item->flags() & Qt::ItemIsUserCheckable);
}

bool _IsChecked(const QTableWidgetItem* item)
{
    return item != nullptr && item->checkState() == Qt::Checked;
}

// All, none or some of the counted rows checked.
Qt::CheckState _SummaryState(int checked, int total)
{
    // For example, 2 of 3 rows gives PartiallyChecked. With no rows at all, checked equals total
    // and the result is Checked.
    if (checked == total)
        return Qt::Checked;
    return checked == 0 ? Qt::Unchecked : Qt::PartiallyChecked;
}

// A full state is set with signals on, so the box's slot rewrites its column to a state the cells
// already hold.
void _SetSummaryState(QCheckBox* box, Qt::CheckState state)
{
    // The partial state is set silently so that it never changes cells.
    if (state == Qt::PartiallyChecked) {
        const QSignalBlocker blocker(box);
        box->setCheckState(state);
    } else {
        box->setCheckState(state);
    }
}

} // namespace

DcpActionsDialog::DcpActionsDialog(const QList<DcpInfo>& dcps, QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui::DcpActionsDialog())
{
    // The item-changed handler reads every row's Upload cell. If signals were on, it would run on
    // rows whose cells do not exist yet.
    _ui->setupUi(this);
    {
        const QSignalBlocker blocker(_ui->tableActions);
        _Initialize(dcps);
    }
    // The filters let a press be checked before the box or cell toggles.
    _ui->chkEncryptAll->installEventFilter(this);
    _ui->tableActions->viewport()->installEventFilter(this);
}

DcpActionsDialog::~DcpActionsDialog()
{
    delete _ui;
}

void DcpActionsDialog::_Initialize(const QList<DcpInfo>& dcps)
{
    QTableWidget* table = _ui->tableActions;
    table->setRowCount(static_cast<int>(dcps.size()));
    table->setColumnCount(3);
    table->setHorizontalHeaderLabels({QStringLiteral("DCP Name"), QStringLiteral("Encrypt"), QStringLiteral("Upload")});

    bool anyEncryptable = false;
    for (int row = 0; row < dcps.size(); ++row) {
        const DcpInfo& dcp = dcps[row];
        // On input, encrypt means the DCP is already encrypted.
        const bool alreadyEncrypted = dcp.encrypt;
        auto* nameCell = new QTableWidgetItem(QDir(dcp.path).dirName());
        nameCell->setToolTip(dcp.path);
        table->setItem(row, NAME_COLUMN, nameCell);

        auto* encryptCell = new QTableWidgetItem();
        if (alreadyEncrypted) {
            // Without flags the cell cannot be checked or enabled, and the handler treats the row
            // as upload only.
            encryptCell->setFlags(Qt::NoItemFlags);
        } else {
            encryptCell->setCheckState(Qt::Unchecked);
            anyEncryptable = true;
        }
        table->setItem(row, ENCRYPT_COLUMN, encryptCell);

        auto* uploadCell = new QTableWidgetItem();
        uploadCell->setCheckState(Qt::Checked);
        table->setItem(row, UPLOAD_COLUMN, uploadCell);

        // These are defaults until OK. An already encrypted DCP gives {path, false, true}, and any
        // other gives {path, true, false}.
        dcpInfos.append(DcpInfo{dcp.path, !alreadyEncrypted, alreadyEncrypted});
    }
    // Long package names are elided in the middle, where their variant parts are.
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideMiddle);
    table->setCurrentItem(nullptr);
    // If no row can be encrypted, the Encrypt summary box is cleared and disabled for good.
    if (!anyEncryptable) {
        _ui->chkEncryptAll->setChecked(false);
        _ui->chkEncryptAll->setEnabled(false);
    }
    _ui->chkUploadAll->setChecked(true);
}

void DcpActionsDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The visible width, so that the three columns fill the table without a horizontal scroll bar.
    const int width = _ui->tableActions->viewport()->width();
    // For example, a 600-pixel viewport gives columns of 420, 90 and 90. Integer division can
    // leave a few pixels unused.
    _ui->tableActions->setColumnWidth(NAME_COLUMN, width * 70 / 100);
    _ui->tableActions->setColumnWidth(ENCRYPT_COLUMN, width * 15 / 100);
    _ui->tableActions->setColumnWidth(UPLOAD_COLUMN, width * 15 / 100);
}

void DcpActionsDialog::on_chkEncryptAll_stateChanged(int state)
{
    // After the user's click the box cycles only between checked and unchecked. The partial state
    // appears only when the table sets it.
    _ui->chkEncryptAll->setTristate(false);
    _UpdateAllRows(ENCRYPT_COLUMN, state);
}

void DcpActionsDialog::on_chkUploadAll_stateChanged(int state)
{
    _ui->chkUploadAll->setTristate(false);
    _UpdateAllRows(UPLOAD_COLUMN, state);
}

void DcpActionsDialog::_UpdateAllRows(int column, int state)
{
    // A partial state never rewrites any cells.
    if (state == Qt::PartiallyChecked)
        return;
    for (int row = 0; row < _ui->tableActions->rowCount(); ++row) {
        QTableWidgetItem* cell = _ui->tableActions->item(row, column);
        // Already encrypted cells are skipped, so their rows stay upload only.
        if (_IsCheckable(cell))
            cell->setCheckState(static_cast<Qt::CheckState>(state));
    }
}

void DcpActionsDialog::on_tableActions_itemChanged(QTableWidgetItem* changed)
{
    QTableWidget* table = _ui->tableActions;
    int encryptable = 0;
    int encryptChecked = 0;
    int uploadChecked = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem* encryptCell = table->item(row, ENCRYPT_COLUMN);
        QTableWidgetItem* uploadCell = table->item(row, UPLOAD_COLUMN);
        // Upload-only rows are kept checked for upload, whatever was clicked.
        if (!_IsCheckable(encryptCell)) {
            uploadCell->setCheckState(Qt::Checked);
        } else {
            // When both cells are off, the other one comes back on. Clearing Encrypt turns Upload
            // on, and clearing Upload turns Encrypt on. Each setCheckState here emits itemChanged
            // again, which runs this handler once more before the outer pass continues.
            if (!_IsChecked(encryptCell) && !_IsChecked(uploadCell)) {
                if (changed == encryptCell)
                    uploadCell->setCheckState(Qt::Checked);
                else
                    encryptCell->setCheckState(Qt::Checked);
            }
            ++encryptable;
            if (_IsChecked(encryptCell))
                ++encryptChecked;
        }
        if (_IsChecked(uploadCell))
            ++uploadChecked;
    }

    if (encryptable == 0)
        _ui->chkEncryptAll->setEnabled(false);
    else
        _SetSummaryState(_ui->chkEncryptAll, _SummaryState(encryptChecked, encryptable));
    // Upload is counted over all rows, because every row has a checkable Upload cell.
    _SetSummaryState(_ui->chkUploadAll, _SummaryState(uploadChecked, table->rowCount()));
}

bool DcpActionsDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Only presses are examined; every other event takes the default path.
    if (event->type() != QEvent::MouseButtonPress)
        return QObject::eventFilter(watched, event);

    if (watched == _ui->chkEncryptAll) {
        // The question is asked before the box sees the press. On Yes the box is cleared here.
        // Returning false still hands the press on to the box.
        if (_ui->chkEncryptAll->checkState() == Qt::Checked && _ConfirmEncryptionOff())
            _ui->chkEncryptAll->setCheckState(Qt::Unchecked);
        return false;
    }
    if (watched == _ui->tableActions->viewport()) {
        const auto* mouseEvent = static_cast<QMouseEvent*>(event);
        QTableWidgetItem* cell = _ui->tableActions->itemAt(mouseEvent->position().toPoint());
        // Only pressing a checked encryption cell asks first; a press that checks a cell, or lands
        // on any other cell, passes straight on.
        if (cell != nullptr && cell->column() == ENCRYPT_COLUMN && _IsChecked(cell) && _ConfirmEncryptionOff())
            cell->setCheckState(Qt::Unchecked);
        return false;
    }
    return QObject::eventFilter(watched, event);
}

bool DcpActionsDialog::_ConfirmEncryptionOff()
{
    const QMessageBox::StandardButton answer = QMessageBox::warning(
        this, QStringLiteral("Orvane Vantel"),
        tr("Are you sure you want encryption turned off? Orvane Vantel makes it easy to encrypt DCPs and provides "
           "you complete control of your KDMs through the web site. Encrypting your DCP ensures that it's used "
           "only as permitted by you so we strongly urge that you turn on encryption!"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // No is the default button, so anything other than an explicit Yes keeps encryption on.
    return answer == QMessageBox::Yes;
}

void DcpActionsDialog::on_buttonBox_accepted()
{
    // The loop is bounded by both sizes, so a mismatch between the table and the list cannot index
    // past either.
    for (int row = 0; row < _ui->tableActions->rowCount() && row < dcpInfos.size(); ++row) {
        const QTableWidgetItem* encryptCell = _ui->tableActions->item(row, ENCRYPT_COLUMN);
        // Already encrypted rows keep the encrypt value of false set in _Initialize.
        if (_IsCheckable(encryptCell))
            dcpInfos[row].encrypt = _IsChecked(encryptCell);
        dcpInfos[row].upload = _IsChecked(_ui->tableActions->item(row, UPLOAD_COLUMN));
    }
    accept();
}

void DcpActionsDialog::on_buttonBox_rejected()
{
    reject();
}
