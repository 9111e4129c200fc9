/*
 * Tests the dialog where the user chooses, per DCP, whether to encrypt and whether to upload. The
 * tests drive it through its table cells and the two "all" check boxes as a user would. The
 * fixture opens a fresh dialog for each offer and renders the table as a short string, so one
 * comparison checks every row. The rules checked are these: an already encrypted DCP is only
 * uploaded, and every row keeps at least one action. The "all" boxes show the rows' combined
 * state, turning encryption off asks first, and OK copies the choices into dcpInfos.
 */
#include "DcpActionsDialog.h"
#include "UiTest.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

using namespace Orvane::Test;

namespace {

// A DCP by its folder and whether it is already encrypted.
QList<DcpInfo> Offer(const std::vector<std::pair<QString, bool>>& dcps)
{
    QList<DcpInfo> offer;
    for (const auto& [path, encrypted] : dcps)
        offer.append(DcpInfo{path, encrypted, false});
    return offer;
}

class DcpActionsDialogTest : public UiTest {
protected:
    void Open(const QList<DcpInfo>& offer)
    {
        // Replaces any earlier dialog, so one test can open several offers in turn.
        dialog = std::make_unique<DcpActionsDialog>(offer);
        table = dialog->findChild<QTableWidget*>("tableActions");
        encryptAll = dialog->findChild<QCheckBox*>("chkEncryptAll");
        uploadAll = dialog->findChild<QCheckBox*>("chkUploadAll");
        ASSERT_TRUE(table && encryptAll && uploadAll);
    }

    QTableWidgetItem* Cell(int row, int column) const { return table->item(row, column); }
    Qt::CheckState State(int row, int column) const { return Cell(row, column)->checkState(); }
    // What the user sees, row by row: E (encrypt checked), e (unchecked), - (not offered); then U or u.
    std::string Rows() const
    {
        std::string rows;
        for (int row = 0; row < table->rowCount(); ++row) {
            // A cell counts as offered when it is user-checkable. An encrypted DCP's encrypt cell
            // has no flags at all.
            const bool offered = Cell(row, 1)->flags() & Qt::ItemIsUserCheckable;
            // An unencrypted row with upload only gives "eU ", and an encrypted row gives "-U ".
            rows += !offered ? '-' : State(row, 1) == Qt::Checked ? 'E' : 'e';
            rows += State(row, 2) == Qt::Checked ? 'U' : 'u';
            rows += ' ';
        }
        return rows;
    }
    // Clicks the check box of a cell as a user does.
    void ClickCheck(int row, int column)
    {
        const QRect rect = table->visualItemRect(Cell(row, column));
        // The point 10 pixels in from the cell's left, at mid height, is where the check indicator
        // is taken to be.
        const QPoint checkBox(rect.left() + 10, rect.center().y());
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, checkBox);
    }

    std::unique_ptr<DcpActionsDialog> dialog;
    QTableWidget* table = nullptr;
    QCheckBox* encryptAll = nullptr;
    QCheckBox* uploadAll = nullptr;
};

TEST_F(DcpActionsDialogTest, OpensWithUploadOnlyAndEncryptedDcpsUploadOnly)
{
    Open(Offer({{"/media/a/Feature_FTR", false}, {"/media/b/Trailer_TLR", true}}));
    dialog->show();
    EXPECT_EQ(dialog->windowTitle(), "DCP operations");
    EXPECT_EQ(table->item(0, 0)->text(), "Feature_FTR");
    EXPECT_EQ(table->item(1, 0)->text(), "Trailer_TLR");
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "Encrypt");
    // Unencrypted rows start with encrypt unchecked and upload checked. Encrypted rows start as
    // upload only.
    EXPECT_EQ(Rows(), "eU -U ");
    EXPECT_EQ(Cell(1, 1)->flags(), Qt::NoItemFlags) << "greyed, without a check box";
    EXPECT_EQ(encryptAll->checkState(), Qt::Unchecked);
    EXPECT_TRUE(encryptAll->isEnabled());
    EXPECT_EQ(uploadAll->checkState(), Qt::Checked);

    const int width = table->viewport()->width();
    // Integer division of the viewport width gives 70, 15 and 15 percent. A 400-pixel viewport
    // would give 280, 60 and 60.
    EXPECT_EQ(table->columnWidth(0), width * 70 / 100);
    EXPECT_EQ(table->columnWidth(1), width * 15 / 100);
    EXPECT_EQ(table->columnWidth(2), width * 15 / 100);
}

TEST_F(DcpActionsDialogTest, EveryDcpEncryptedLeavesOnlyUpload)
{
    Open(Offer({{"/m/A", true}, {"/m/B", true}}));
    EXPECT_FALSE(encryptAll->isEnabled());
    EXPECT_EQ(encryptAll->checkState(), Qt::Unchecked);
    // Unchecking upload on an encrypted row is undone at once, because that row has no other
    // action.
    Cell(0, 2)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(Rows(), "-U -U ") << "an encrypted DCP is always uploaded";

    QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // After OK, every encrypted DCP reports encrypt false and upload true.
    for (const DcpInfo& info : dialog->dcpInfos) {
        EXPECT_FALSE(info.encrypt);
        EXPECT_TRUE(info.upload);
    }
}

// No row can end without an action, whatever the user unchecks.
TEST_F(DcpActionsDialogTest, EveryRowKeepsAnAction)
{
    Open(Offer({{"/m/A", false}, {"/m/B", false}, {"/m/C", true}}));
    ClickCheck(0, 2); // Upload off on a row without encryption: Encrypt comes on.
    EXPECT_EQ(Rows(), "Eu eU -U ");
    // The rows now differ (A encrypts only, B uploads only), so both "all" boxes are partly
    // checked.
    EXPECT_EQ(encryptAll->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(uploadAll->checkState(), Qt::PartiallyChecked);

    Cell(0, 1)->setCheckState(Qt::Unchecked); // Encrypt off on a row without upload: Upload comes on.
    EXPECT_EQ(Rows(), "eU eU -U ");
    EXPECT_EQ(encryptAll->checkState(), Qt::Unchecked);
    EXPECT_EQ(uploadAll->checkState(), Qt::Checked);
}

TEST_F(DcpActionsDialogTest, UploadAllOffLeavesEncryptionWherePossible)
{
    struct Case {
        std::vector<std::pair<QString, bool>> dcps;
        std::string rows;
        Qt::CheckState encryptAllAfter;
        Qt::CheckState uploadAllAfter;
    };
    // Turning Upload all off unchecks upload wherever encryption can take over and turns
    // encryption on there. Encrypted rows keep upload, which leaves Upload all partly checked when
    // rows are mixed, or checked when every row is encrypted.
    const std::vector<Case> cases = {
        {{{"/m/A", false}, {"/m/B", false}}, "Eu Eu ", Qt::Checked, Qt::Unchecked},
        {{{"/m/A", false}, {"/m/B", true}}, "Eu -U ", Qt::Checked, Qt::PartiallyChecked},
        {{{"/m/A", true}, {"/m/B", true}}, "-U -U ", Qt::Unchecked, Qt::Checked},
    };
    for (const Case& c : cases) {
        Open(Offer(c.dcps));
        dialog->show();
        // A real click toggles Upload all from checked to unchecked, which applies the rule.
        QTest::mouseClick(uploadAll, Qt::LeftButton);
        EXPECT_EQ(Rows(), c.rows);
        EXPECT_EQ(encryptAll->checkState(), c.encryptAllAfter) << c.rows;
        EXPECT_EQ(uploadAll->checkState(), c.uploadAllAfter) << c.rows;
    }
}

TEST_F(DcpActionsDialogTest, TurningEncryptionOffIsConfirmed)
{
    Open(Offer({{"/m/A", false}, {"/m/B", false}}));
    dialog->show();
    QTest::mouseClick(encryptAll, Qt::LeftButton); // turning on asks nothing
    EXPECT_EQ(Rows(), "EU EU ");
    EXPECT_EQ(encryptAll->checkState(), Qt::Checked);

    const QRect cell = table->visualItemRect(Cell(0, 1));
    {
        // The answerer replies No to the next message box and records it in Boxes. The question
        // comes on the press, inside this scope.
        ModalAnswerer answers({QMessageBox::No});
        QTest::mousePress(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        ASSERT_EQ(answers.Boxes().size(), 1u);
        EXPECT_EQ(answers.Boxes()[0].title, "Orvane Vantel");
        EXPECT_TRUE(answers.Boxes()[0].text.startsWith("Are you sure you want encryption turned off?"));
        QTest::mouseRelease(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    }
    EXPECT_EQ(Rows(), "EU EU ") << "No keeps encryption";

    {
        ModalAnswerer answers({QMessageBox::Yes});
        QTest::mousePress(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        EXPECT_EQ(answers.Boxes().size(), 1u);
        QTest::mouseRelease(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    }
    // A now unchecked and B still checked leave Encrypt all partly checked.
    EXPECT_EQ(Rows(), "eU EU ");
    EXPECT_EQ(encryptAll->checkState(), Qt::PartiallyChecked);

    QTest::mouseClick(encryptAll, Qt::LeftButton); // partial: a click checks every row, no question
    EXPECT_EQ(Rows(), "EU EU ");
    {
        ModalAnswerer answers({QMessageBox::Yes});
        // A press on the fully checked box asks before unchecking every row.
        QTest::mousePress(encryptAll, Qt::LeftButton);
        EXPECT_EQ(answers.Boxes().size(), 1u);
    }
    EXPECT_EQ(Rows(), "eU eU ");
    EXPECT_EQ(encryptAll->checkState(), Qt::Unchecked);
}

TEST_F(DcpActionsDialogTest, OkReportsTheChoicesAndCancelRejects)
{
    Open(Offer({{"/m/A", false}, {"/m/B", false}, {"/m/C", true}}));
    dialog->show();
    ClickCheck(0, 1);
    ClickCheck(0, 2);
    QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    ASSERT_EQ(dialog->dcpInfos.size(), 3);
    const std::vector<std::tuple<QString, bool, bool>> expected = {
        {"/m/A", true, false}, {"/m/B", false, true}, {"/m/C", false, true}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dialog->dcpInfos[i].path, std::get<0>(expected[i]));
        EXPECT_EQ(dialog->dcpInfos[i].encrypt, std::get<1>(expected[i])) << i;
        EXPECT_EQ(dialog->dcpInfos[i].upload, std::get<2>(expected[i])) << i;
    }

    Open(Offer({{"/m/A", false}}));
    // The timer is parented to the dialog and fires inside exec's event loop, where Escape
    // rejects.
    QTimer::singleShot(50, dialog.get(), [this]() {
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
    });
    EXPECT_EQ(dialog->exec(), QDialog::Rejected);
    // The same dialog is run a second time and closed with Cancel, which also rejects.
    QTimer::singleShot(50, dialog.get(), [this]() {
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_EQ(dialog->exec(), QDialog::Rejected);
}

} // namespace
