/*
 * Drives SettingsDialog against the application's QSettings store. The tests check the defaults
 * when nothing is stored, that the destination path and launch flag are written as soon as they
 * change, and that the settings file has owner-only permissions. They also check that the
 * parallel-upload value is clamped while its slider and spin box stay equal, that the HTTPS choice
 * springs back while an upload is pending, that the destination tool tip holds the whole path, and
 * that the replace-original choice is confirmed. Every click that opens a message box sits inside
 * a ModalAnswerer block, which answers the box and records its title and text.
 */
#include "AppConstants.h"
#include "PrivateFiles.h"
#include "SettingsDialog.h"
#include "UiTest.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <filesystem>

using namespace Orvane::Test;

namespace {

class SettingsDialogTest : public UiTest {
protected:
    // Looks up a child by object name; if it is missing, this records a non-fatal failure naming
    // it and still returns the null pointer to the caller.
    template <typename T>
    T* Widget(SettingsDialog& dialog, const char* name)
    {
        T* widget = dialog.findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
};

TEST_F(SettingsDialogTest, DefaultsWithoutStoredValues)
{
    SettingsDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Settings");
    // With nothing stored, the launch option starts on, replacing the original starts off, the
    // destination is empty and parallel uploads default to 64.
    EXPECT_TRUE(dialog.LaunchDralikOnCompletion());
    EXPECT_FALSE(dialog.DeleteSourceDcp());
    EXPECT_EQ(dialog.GetDestinationPath(), "");
    EXPECT_EQ(dialog.GetMaxParallelUpload(), 64);
    EXPECT_EQ(dialog.size(), QSize(525, 270));
    EXPECT_EQ(Widget<QLabel>(dialog, "lblProductVersion")->text(), "v3.2.1.0");
    EXPECT_EQ(Widget<QLabel>(dialog, "lblProductName")->text(), "Orvane Vantel");
    EXPECT_EQ(Widget<QCheckBox>(dialog, "chkShallLaunchDr")->text(), "Go to vantel.orvane.com on completion");
    EXPECT_EQ(Widget<QTabWidget>(dialog, "wgtTab")->tabText(0), "General");
    EXPECT_EQ(Widget<QTabWidget>(dialog, "wgtTab")->tabText(1), "About");
}

// Both keys the dialog owns are stored as soon as they change, not only when it is destroyed.
TEST_F(SettingsDialogTest, ItsTwoKeysAreStoredWhenTheyChange)
{
    // Values are written before the dialog is built so that its constructor reads them; a stored 0
    // makes the launch option start off.
    QSettings().setValue(CONFIG_KEY_ENCRYPTED_DCP_PATH, "/srv/encrypted");
    QSettings().setValue(LAUNCH_ORVANE_VANTEL, 0);
    auto dialog = std::make_unique<SettingsDialog>();
    EXPECT_EQ(dialog->GetDestinationPath(), "/srv/encrypted");
    EXPECT_FALSE(dialog->LaunchDralikOnCompletion());

    dialog->SetDestinationPath("/srv/other");
    EXPECT_EQ(QSettings().value(CONFIG_KEY_ENCRYPTED_DCP_PATH).toString(), "/srv/other");
    // The dialog is shown so the simulated click reaches the checkbox, flipping the launch option
    // from off to on, which is stored as 1.
    dialog->show();
    QTest::mouseClick(Widget<QCheckBox>(*dialog, "chkShallLaunchDr"), Qt::LeftButton);
    EXPECT_EQ(QSettings().value(LAUNCH_ORVANE_VANTEL).toInt(), 1);

    dialog->SetDestinationPath("");
    QTest::mouseClick(Widget<QCheckBox>(*dialog, "chkShallLaunchDr"), Qt::LeftButton);
    // The dialog is destroyed before the checks, so the empty path and the 0 written by the second
    // click must be what remains afterwards.
    dialog.reset();
    EXPECT_TRUE(QSettings().contains(CONFIG_KEY_ENCRYPTED_DCP_PATH)) << "an empty destination is written too";
    EXPECT_EQ(QSettings().value(CONFIG_KEY_ENCRYPTED_DCP_PATH).toString(), "");
    EXPECT_EQ(QSettings().value(LAUNCH_ORVANE_VANTEL).toInt(), 0);
}

TEST_F(SettingsDialogTest, SettingsFileStaysReadableByItsUserOnly)
{
    // The settings file is protected before anything is written; the dialog lives only inside the
    // block, and sync flushes the store to disk before permissions are read, which must be exactly
    // owner read and write.
    ASSERT_TRUE(PrivateFiles::ProtectSettingsFile());
    {
        SettingsDialog dialog;
        dialog.SetDestinationPath("/srv/encrypted");
    }
    QSettings().sync();
    const std::filesystem::path file = SettingsFilePath().toStdString();
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::status(file).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A file left readable by others is tightened.
    QFile::setPermissions(SettingsFilePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    // A second call after other-read was added must make the file private again without losing its
    // stored path.
    ASSERT_TRUE(PrivateFiles::ProtectSettingsFile());
    EXPECT_TRUE(PrivateFiles::IsPrivate(SettingsFilePath()));
    EXPECT_EQ(QSettings().value(CONFIG_KEY_ENCRYPTED_DCP_PATH).toString(), "/srv/encrypted");
}

TEST_F(SettingsDialogTest, ParallelUploadControlsStayEqualAndInRange)
{
    SettingsDialog dialog;
    auto* slider = Widget<QSlider>(dialog, "sliderParallelUpload");
    auto* spinBox = Widget<QSpinBox>(dialog, "spinBoxParallelUpload");
    // Each pair is a given value and the one held afterwards, so the range is 1 to 128: 200
    // becomes 128, and 0 and -4 become 1.
    const std::vector<std::pair<int, int>> cases = {{1, 1}, {200, 128}, {0, 1}, {-4, 1}, {77, 77}};
    for (const auto& [given, held] : cases) {
        dialog.SetMaxParallelUpload(given);
        EXPECT_EQ(dialog.GetMaxParallelUpload(), held) << given;
        EXPECT_EQ(slider->value(), held) << given;
    }
    // Moving the slider must carry the spin box with it.
    slider->setValue(12);
    EXPECT_EQ(spinBox->value(), 12);
}

TEST_F(SettingsDialogTest, HttpsChoiceWithAPendingUploadSpringsBack)
{
    SettingsDialog dialog;
    dialog.show();
    auto* https = Widget<QCheckBox>(dialog, "chkHttpUpload");
    auto* slider = Widget<QSlider>(dialog, "sliderParallelUpload");
    auto* spinBox = Widget<QSpinBox>(dialog, "spinBoxParallelUpload");
    // HTTPS is turned on first, so a pending upload refuses the click with exactly one Alert box
    // and the checkbox stays checked with the parallel controls enabled.
    dialog.SetHttpUpload(true);

    dialog.SetUploadJobPending(true);
    {
        ModalAnswerer answers;
        QTest::mouseClick(https, Qt::LeftButton);
        ASSERT_EQ(answers.Boxes().size(), 1u);
        EXPECT_EQ(answers.Boxes()[0].title, "Alert");
        EXPECT_EQ(answers.Boxes()[0].text, "Please cancel the existing uploads to change this setting.");
    }
    EXPECT_TRUE(https->isChecked());
    EXPECT_TRUE(dialog.GetHttpUpload());
    EXPECT_TRUE(slider->isEnabled());

    dialog.SetUploadJobPending(false);
    // With no upload pending, turning HTTPS off disables both parallel-upload controls, and
    // turning it back on enables them again.
    QTest::mouseClick(https, Qt::LeftButton);
    EXPECT_FALSE(dialog.GetHttpUpload());
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_FALSE(spinBox->isEnabled());
    QTest::mouseClick(https, Qt::LeftButton);
    EXPECT_TRUE(dialog.GetHttpUpload());
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_TRUE(spinBox->isEnabled());
}

// The destination field is narrower than most paths: the whole path is its tool tip, the stored one
// and one chosen later alike.
TEST_F(SettingsDialogTest, DestinationPathIsWholeInTheToolTip)
{
    const QString stored = QStringLiteral("/media/delivery-drive/Projects/2024/Feature Film Final Deliverables/Encrypted");
    QSettings().setValue(CONFIG_KEY_ENCRYPTED_DCP_PATH, stored);
    SettingsDialog dialog;
    dialog.show();
    auto* field = Widget<QLineEdit>(dialog, "lineEdit");
    // If the stored path fit inside the field, the tool tip check would prove nothing, so that
    // case is reported as a failure.
    EXPECT_LT(field->width(), field->fontMetrics().horizontalAdvance(stored)) << "the path fits: no test";
    EXPECT_EQ(field->toolTip(), stored);
    const QString chosen = stored + QStringLiteral("/Second Reel Versions");
    dialog.SetDestinationPath(chosen);
    EXPECT_EQ(field->toolTip(), chosen);
}

// Replacing the source DCP leaves no clear copy: the choice is labelled as what it does and
// confirmed; it is never stored.
TEST_F(SettingsDialogTest, ReplacingTheOriginalIsConfirmedAndForgottenAtExit)
{
    auto dialog = std::make_unique<SettingsDialog>();
    dialog->show();
    auto* replace = Widget<QCheckBox>(*dialog, "chkDeleteDcp");
    auto* destination = Widget<QLineEdit>(*dialog, "lineEdit");
    auto* browse = Widget<QPushButton>(*dialog, "btnBrowseDst");
    EXPECT_EQ(replace->text(), "Replace original DCP with its encrypted version");

    {
        // Answering No leaves replacing off and the destination field enabled.
        ModalAnswerer answers({QMessageBox::No});
        QTest::mouseClick(replace, Qt::LeftButton);
        ASSERT_EQ(answers.Boxes().size(), 1u);
        EXPECT_TRUE(answers.Boxes()[0].text.contains("no unencrypted copy is kept"));
    }
    EXPECT_FALSE(dialog->DeleteSourceDcp());
    EXPECT_TRUE(destination->isEnabled());

    {
        // Answering Yes turns replacing on and disables both the destination field and its browse
        // button, since no separate copy is written.
        ModalAnswerer answers({QMessageBox::Yes});
        QTest::mouseClick(replace, Qt::LeftButton);
        EXPECT_EQ(answers.Boxes().size(), 1u);
    }
    EXPECT_TRUE(dialog->DeleteSourceDcp());
    EXPECT_FALSE(destination->isEnabled());
    EXPECT_FALSE(browse->isEnabled());

    QTest::mouseClick(replace, Qt::LeftButton); // turning it off asks nothing
    EXPECT_FALSE(dialog->DeleteSourceDcp());
    EXPECT_TRUE(browse->isEnabled());

    {
        // Replacing is left on when the dialog is destroyed, and a newly built dialog must still
        // start with it off.
        ModalAnswerer answers({QMessageBox::Yes});
        QTest::mouseClick(replace, Qt::LeftButton);
    }
    dialog.reset();
    EXPECT_FALSE(SettingsDialog().DeleteSourceDcp());
}

} // namespace
