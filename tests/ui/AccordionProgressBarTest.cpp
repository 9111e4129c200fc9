/*
 * Tests the progress row in its two kinds: a job row with pause/resume, expand and cancel buttons,
 * and a file row without buttons. The tests reach the row through its child widgets. Each test
 * parents rows to a RowList, so sizes come from a fixed viewport as in the window. The tests cover
 * the start state, how UpdateProgress treats its value, which button states the owner sets, sizes
 * at 525 pixels, rows built before the list has its size, text elision, and bar alignment of
 * finished rows.
 */
#include "AccordionProgressBar.h"
#include "PlatformHelpers.h"
#include "UiTest.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace Orvane::Test;

namespace {

// The list the window holds its rows in: a 525 x 452 scroll area whose content widget is the rows'
// parent, so a row takes its sizes from the viewport.
struct RowList {
    // setWidget makes the scroll area the owner of content, so the raw pointer is never deleted
    // here.
    QScrollArea area;
    QWidget* content;

    explicit RowList(QSize size = QSize(525, 452))
    {
        area.setFrameShape(QFrame::NoFrame);
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.resize(size);
        content = new QWidget();
        area.setWidget(content);
        area.show();
        // The viewport is resized again after show, so it has the given size before any layout
        // pass changes it.
        area.viewport()->resize(size);
    }
};

QPushButton* Button(AccordionProgressBar& row, int index)
{
    // Children in creation order: pause/resume, expand, cancel.
    return row.findChildren<QPushButton*>().at(index);
}

QLabel* LabelWithText(const AccordionProgressBar& row, const QString& text)
{
    // Returns the first label whose whole text matches, or nullptr. An elided label does not match
    // its full text.
    for (QLabel* label : row.findChildren<QLabel*>())
        if (label->text() == text)
            return label;
    return nullptr;
}

class AccordionProgressBarTest : public UiTest {
};

TEST_F(AccordionProgressBarTest, NewJobAndFileRowsStartEmptyAtZeroPercent)
{
    RowList list;
    AccordionProgressBar job(AccordionProgressBar::JOB, list.content);
    AccordionProgressBar file(AccordionProgressBar::ASSET, list.content);
    job.show();
    file.show();
    // processEvents lets queued layout and text updates run before the checks.
    QApplication::processEvents();

    EXPECT_TRUE(job.IsPaused()) << "a new job row shows the Resume image";
    EXPECT_FALSE(job.IsExpanded());
    EXPECT_FALSE(job.IsIndefiniteProgressBar());
    EXPECT_NE(LabelWithText(job, "0% Completed"), nullptr);
    EXPECT_EQ(job.findChild<QProgressBar*>()->value(), 0);
    for (QPushButton* button : job.findChildren<QPushButton*>())
        EXPECT_TRUE(button->isVisible());

    file.SetTitle("PICTURE_a.mxf");
    QApplication::processEvents();
    EXPECT_NE(LabelWithText(file, "PICTURE_a.mxf"), nullptr);
    EXPECT_NE(LabelWithText(file, "0% Completed"), nullptr);
    for (QPushButton* button : file.findChildren<QPushButton*>())
        EXPECT_FALSE(button->isVisible()) << "file rows have no buttons";
    // The two labels are the title and the percentage checked above.
    EXPECT_EQ(file.findChildren<QLabel*>().size(), 2) << "file rows have no progress text";
}

TEST_F(AccordionProgressBarTest, UpdateProgressByValue)
{
    RowList list;
    AccordionProgressBar row(AccordionProgressBar::JOB, list.content);
    row.show();
    auto* bar = row.findChild<QProgressBar*>();

    // A value of 0 to 100 sets the bar to range 0..100 with that value and writes "33% Completed";
    // the text shows as the stage label.
    row.UpdateProgress(33, "Stage 1 of 3: Verifying...");
    QApplication::processEvents();
    EXPECT_NE(LabelWithText(row, "33% Completed"), nullptr);
    EXPECT_NE(LabelWithText(row, "Stage 1 of 3: Verifying..."), nullptr);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 33);

    // -1 switches to a busy bar: maximum 0 and a gradient style sheet.
    row.UpdateProgress(-1, "ignored");
    EXPECT_TRUE(row.IsIndefiniteProgressBar());
    EXPECT_EQ(bar->maximum(), 0) << "busy bar";
    EXPECT_TRUE(bar->styleSheet().contains("qlineargradient"));

    // -2 only sets the tool tip and leaves the busy look on screen.
    row.UpdateProgress(-2, "verification failed");
    EXPECT_FALSE(row.IsIndefiniteProgressBar());
    EXPECT_EQ(row.toolTip(), "verification failed");
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_NE(LabelWithText(row, "33% Completed"), nullptr);

    // Another negative value: solid style and the text, percentage and range untouched.
    row.UpdateProgress(-5, "Stage 2 of 3: Encrypting...");
    QApplication::processEvents();
    EXPECT_FALSE(bar->styleSheet().contains("qlineargradient"));
    EXPECT_NE(LabelWithText(row, "Stage 2 of 3: Encrypting..."), nullptr);
    EXPECT_NE(LabelWithText(row, "33% Completed"), nullptr);
    // The range set to 0 by the -1 call stays; only the style and text changed.
    EXPECT_EQ(bar->maximum(), 0);
}

TEST_F(AccordionProgressBarTest, PauseButtonLookIsTheOwnersChoice)
{
    RowList list;
    AccordionProgressBar row(AccordionProgressBar::JOB, list.content);
    row.show();
    // One spy per signal counts the clicks of each button separately.
    QSignalSpy pauseClicks(&row, &AccordionProgressBar::pauseResumeButtonClicked);
    QSignalSpy expandClicks(&row, &AccordionProgressBar::expandButtonClicked);
    QSignalSpy cancelClicks(&row, &AccordionProgressBar::cancelButtonClicked);

    QTest::mouseClick(Button(row, 0), Qt::LeftButton);
    EXPECT_EQ(pauseClicks.count(), 1);
    // IsPaused follows the checked state, which only SetCheckedPauseButton sets. The owner decides
    // after receiving the signal.
    EXPECT_TRUE(row.IsPaused()) << "a click alone does not change the look";
    row.SetCheckedPauseButton(false);
    EXPECT_FALSE(row.IsPaused());

    QTest::mouseClick(Button(row, 1), Qt::LeftButton);
    EXPECT_EQ(expandClicks.count(), 1);
    EXPECT_TRUE(row.IsExpanded());
    QTest::mouseClick(Button(row, 2), Qt::LeftButton);
    EXPECT_EQ(cancelClicks.count(), 1);

    // A disabled button (the tick of a completed job) keeps its state.
    row.SetEnabled(false);
    // Disabling hides cancel, and afterwards SetCheckedPauseButton no longer changes IsPaused.
    EXPECT_FALSE(Button(row, 2)->isVisible());
    row.SetCheckedPauseButton(true);
    EXPECT_FALSE(row.IsPaused());
    row.SetVisiblePauseResumeButton(false);
    // Hiding the pause/resume button is a separate call from disabling.
    EXPECT_FALSE(Button(row, 0)->isVisible());
}

TEST_F(AccordionProgressBarTest, SizesFollowTheListWidth)
{
    RowList list;
    AccordionProgressBar job(AccordionProgressBar::JOB, list.content);
    AccordionProgressBar file(AccordionProgressBar::ASSET, list.content);
    // Even unshown, the row takes the 525-pixel content width and a height of 67.
    EXPECT_EQ(job.width(), 525);
    EXPECT_EQ(job.height(), 67);
    EXPECT_EQ(Button(job, 0)->size(), QSize(36, 36));
    EXPECT_EQ(Button(job, 2)->size(), QSize(36, 36));
    EXPECT_EQ(Button(job, 1)->size(), QSize(21, 21));
    // The exact style sheet text is compared, fractional radius included.
    EXPECT_TRUE(job.findChild<QProgressBar*>()->styleSheet().contains("border-radius: 5.25px"));

    auto* row = qobject_cast<QHBoxLayout*>(file.layout());
    ASSERT_NE(row, nullptr);
    // The file row's layout is horizontal. Its first item is a 47-pixel indent spacer and its last
    // a 10-pixel spacer.
    EXPECT_EQ(row->itemAt(0)->spacerItem()->sizeHint().width(), 47) << "file rows are indented";
    EXPECT_EQ(row->itemAt(row->count() - 1)->spacerItem()->sizeHint().width(), 10) << "right margin";
}

// Rows built before the window is laid out (a queue restored at start) must end up like rows added
// later, once the list has its real size.
TEST_F(AccordionProgressBarTest, RowsMadeBeforeLayoutTakeTheirSizesAfterIt)
{
    // A 100 x 30 list makes the early row get a width far smaller than its title.
    RowList list(QSize(100, 30));
    AccordionProgressBar early(AccordionProgressBar::JOB, list.content);
    early.SetTitle("A_VERY_LONG_COMPOSITION_NAME_FTR-1_F_EN-XX_51_2K_20240101_SMPTE_OV");
    ASSERT_EQ(early.width(), 100);

    // Both the area and the viewport are resized, then events run, so the early row can react
    // before the late row is built at full size.
    list.area.resize(525, 452);
    list.area.viewport()->resize(525, 452);
    QApplication::processEvents();
    AccordionProgressBar late(AccordionProgressBar::JOB, list.content);
    // Row size, button size and bar style must all match, so every width-derived size is redone,
    // not only the row width.
    EXPECT_EQ(early.size(), late.size());
    EXPECT_EQ(Button(early, 0)->size(), Button(late, 0)->size());
    EXPECT_EQ(early.findChild<QProgressBar*>()->styleSheet(), late.findChild<QProgressBar*>()->styleSheet());
}

// Title and stage text share the line: whole while they fit, elided (whole as tool tip) when not,
// and the percentage always whole.
TEST_F(AccordionProgressBarTest, LongTextsAreElidedWithTheWholeTextAsToolTip)
{
    RowList list;
    AccordionProgressBar row(AccordionProgressBar::JOB, list.content);
    row.show();
    const QString title = "Feature_FTR-1_F_EN-XX_51_2K_ORV_20240101_SMPTE_OV";
    const QString stage = "Stage 2 of 3: Encrypting...";
    row.SetTitle(title);
    row.UpdateProgress(42, stage);
    QApplication::processEvents();

    QLabel* titleLabel = nullptr;
    QLabel* stageLabel = nullptr;
    // Labels are found by tool tip, because an elided label's text no longer equals the whole
    // string.
    for (QLabel* label : row.findChildren<QLabel*>()) {
        if (label->toolTip() == title)
            titleLabel = label;
        if (label->toolTip() == stage)
            stageLabel = label;
    }
    ASSERT_NE(titleLabel, nullptr);
    // U+2026 is the ellipsis. Elision keeps the start, so the text still begins with "Feature_".
    EXPECT_TRUE(titleLabel->text().contains(QChar(0x2026))) << titleLabel->text().toStdString();
    EXPECT_TRUE(titleLabel->text().startsWith("Feature_")) << titleLabel->text().toStdString();
    EXPECT_LE(titleLabel->fontMetrics().horizontalAdvance(titleLabel->text()), titleLabel->width());
    // The stage label has its whole text as tool tip only when it was elided, so it may not be
    // found.
    if (stageLabel != nullptr)
        EXPECT_LE(stageLabel->fontMetrics().horizontalAdvance(stageLabel->text()), stageLabel->width());
    EXPECT_NE(LabelWithText(row, "42% Completed"), nullptr);

    row.SetTitle("Short");
    row.SetProgressText("Stage 1 of 3: Verifying...");
    QApplication::processEvents();
    // The same label object now shows the short title whole.
    EXPECT_EQ(titleLabel->text(), "Short");
    EXPECT_NE(LabelWithText(row, "Stage 1 of 3: Verifying..."), nullptr);
}

// With the program's fonts, every stage text shows whole beside a long title (the title gives way),
// and a usual package name fits beside it too; also when the list shows its scroll bar.
TEST_F(AccordionProgressBarTest, StageTextsShowWholeBesideLongTitles)
{
    AddFontFallbacks();
    const QStringList titles = {"Feature_SMPTE_OV",
                                "Avengers-EndGame_FTR-1_F-239_EN-XX_US-13_71-Atmos_4K_20190424_SMPTE_OV"};
    const QStringList stages = {"Stage 1 of 3: Verifying...", "Stage 2 of 3: Encrypting...",
                                "Stage 3 of 3: Uploading...", "Stage 3 of 3: Completed"};
    // 511 is the width the test uses for a list showing its scroll bar.
    for (const int width : {525, 511}) {
        RowList list(QSize(width, 452));
        AccordionProgressBar row(AccordionProgressBar::JOB, list.content);
        row.show();
        ASSERT_EQ(row.width(), width);
        for (const QString& title : titles) {
            for (const QString& stage : stages) {
                row.SetTitle(title);
                // 100 gives the widest percentage text, "100% Completed".
                row.UpdateProgress(100, stage);
                QApplication::processEvents();
                const std::string where = stage.toStdString() + " beside " + title.toStdString() + " in " +
                                          std::to_string(width) + " pixels";
                EXPECT_NE(LabelWithText(row, stage), nullptr) << where;
                EXPECT_NE(LabelWithText(row, "100% Completed"), nullptr) << where;
                // Only the 16-character title must stay whole; the long one may be elided.
                if (title.size() < 20)
                    EXPECT_NE(LabelWithText(row, title), nullptr) << where;
            }
        }
    }
}

// A failed or cancelled job's row (no buttons) keeps its bar where a completed job's row (the tick,
// no cancel button) has it; a running row's bar ends before its two buttons.
TEST_F(AccordionProgressBarTest, FinishedRowsKeepTheirBarsInLine)
{
    RowList list;
    AccordionProgressBar running(AccordionProgressBar::JOB, list.content);
    AccordionProgressBar completed(AccordionProgressBar::JOB, list.content);
    AccordionProgressBar failed(AccordionProgressBar::JOB, list.content);
    // A real vertical layout places the rows as the window does, giving their bars laid-out
    // geometry.
    auto* layout = new QVBoxLayout(list.content);
    for (AccordionProgressBar* row : {&running, &completed, &failed}) {
        layout->addWidget(row);
        row->UpdateProgress(50, QString());
    }
    // completed loses cancel and keeps the pause button as the tick. failed also hides that
    // button.
    completed.SetEnabled(false);
    failed.SetEnabled(false);
    failed.SetVisiblePauseResumeButton(false);
    list.content->show();
    QApplication::processEvents();

    // Rows in this layout have the same width, so right edges in row coordinates compare directly.
    const auto barEnd = [](AccordionProgressBar& row) { return row.findChild<QProgressBar*>()->geometry().right(); };
    EXPECT_EQ(barEnd(failed), barEnd(completed));
    // The running bar must end further left, because it ends before two buttons.
    EXPECT_LT(barEnd(running), barEnd(completed));
    EXPECT_LT(barEnd(completed), Button(completed, 0)->geometry().left()) << "the tick stays right of the bar";
}

} // namespace
