/*
 * Builds one row of the job list as a flat group box: a title, a stage text on job rows only, a
 * status label and a progress bar, with expand, pause/resume and cancel buttons on job rows. All
 * sizes are fractions of a reference widget (the grandparent, else the parent, else the row
 * itself). They are applied once in the constructor and again on every resize of that reference,
 * through the event filter. The bar's look is one of three style sheets; _SetProgressBarStyle
 * records the current one in _barStyle so that _ApplySizes can reapply it with a corner radius
 * that follows the new width.
 */
#include "AccordionProgressBar.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Upper bound for the row's left contents margin; the layout's own margin is kept when it is
// smaller.
const int _LEFT_MARGIN = 3;

// The checked state shows the Resume image and the disabled state the tick, so a disabled button
// reads as done.
const char* const _PAUSE_RESUME_STYLE =
    "QPushButton {border-image: url(:/resources/images/Pause.png);border-style: outset; }"
    "QPushButton:checked {border-image: url(:/resources/images/Resume.png);border-style: inset; }"
    "QPushButton:!enabled {border-image: url(:/resources/images/TickIcon.png);border-style: outset; }";
const char* const _EXPAND_STYLE =
    "QPushButton {border-image: url(:/resources/images/ExpandToggleButton.png);border-style: outset; }"
    "QPushButton:checked {border-image: url(:/resources/images/ExpandButtonChecked.png);border-style: inset; }";
const char* const _CANCEL_STYLE = "QPushButton {border-image: url(:/resources/images/Cancel.png);border-style: outset; }";
// Each %1 here and in the two sheets below is filled with the corner radius by
// _SetProgressBarStyle.
const char* const _BUSY_STYLE =
    "QProgressBar {background-color: rgb(207, 207, 207);border-radius: %1px; }"
    "QProgressBar::chunk {background: qlineargradient(x1: 0, y1: 0.5, x2: 1, y2: 0.5, stop: 0 rgb(207, 207, 207), "
    "stop: 0.5 rgb(8, 71, 130), stop: 0.5 rgb(8, 71, 130), stop: 1 rgb(207, 207, 207));}";
const char* const _SOLID_STYLE =
    "QProgressBar {background-color: rgb(207, 207, 207);border-radius: %1px; }"
    "QProgressBar::chunk {background-color: rgb(8, 71, 130);border-radius: %1px; }";
// The solid bar in the red of the connection-error strip.
const char* const _FAILED_STYLE =
    "QProgressBar {background-color: rgb(207, 207, 207);border-radius: %1px; }"
    "QProgressBar::chunk {background-color: rgb(181, 10, 10);border-radius: %1px; }";
// Appended to _labelStyle on the status label while the bar is in the failed style.
const char* const _FAILED_TEXT_STYLE = "color: rgb(181, 10, 10);";

// A label that shows its whole text when it fits and the text elided otherwise (the whole text
// then as tool tip). Its size hint is that of the whole text, so eliding never shrinks the room
// the row's layout gives it.
class ElidingLabel : public QLabel {
public:
    // mode is the elision side; clearToolTipWhenWhole drops the tool tip again once the whole text
    // fits.
    ElidingLabel(Qt::TextElideMode mode, bool clearToolTipWhenWhole, QWidget* parent)
        : QLabel(parent)
        , _mode(mode)
        , _clearToolTipWhenWhole(clearToolTipWhenWhole)
    {
        // A minimum of 1 lets layouts shrink the label far below its text, so the text is elided
        // instead of clipped.
        setMinimumWidth(1);
    }

    void SetFullText(const QString& text)
    {
        _fullText = text;
        // The size hint depends on _fullText, so the layout must ask for it again before the text
        // is shown.
        updateGeometry();
        _Show();
    }

    const QString& FullText() const { return _fullText; }

    QSize sizeHint() const override
    {
        QSize hint = QLabel::sizeHint();
        // Width of the whole text plus the margin on both sides and 2 pixels: a 100-pixel text
        // with margin 0 gives 102.
        hint.setWidth(fontMetrics().horizontalAdvance(_fullText) + 2 * margin() + 2);
        return hint;
    }

    QSize minimumSizeHint() const override
    {
        QSize hint = QLabel::minimumSizeHint();
        // Three 'M' widths, or less when the whole text is narrower than that.
        hint.setWidth(std::min(sizeHint().width(), fontMetrics().horizontalAdvance(QStringLiteral("MMM"))));
        return hint;
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // The elided form depends on the width, so it is rebuilt on each resize.
        _Show();
    }

private:
    void _Show()
    {
        const QFontMetrics metrics = fontMetrics();
        if (width() >= metrics.horizontalAdvance(_fullText)) {
            setText(_fullText);
            // The title label passes false, so its tool tip stays once it has been set.
            if (_clearToolTipWhenWhole)
                setToolTip(QString());
            return;
        }
        setToolTip(_fullText);
        // The stage text is elided at the right, the title in the middle.
        setText(metrics.elidedText(_fullText, _mode, width()));
    }

    const Qt::TextElideMode _mode;
    const bool _clearToolTipWhenWhole;
    QString _fullText;
};

} // namespace

// The order matters: children first, then the layout that places them, then sizes, then the
// initial 0 % state, and last the filter that keeps sizes current.
AccordionProgressBar::AccordionProgressBar(Style style, QWidget* parent)
    : QGroupBox(parent)
    , _style(style)
    , _expandButton(nullptr)
    , _pauseResumeButton(nullptr)
    , _cancelButton(nullptr)
    , _titleLabel(nullptr)
    , _progressTextLabel(nullptr)
    , _progressStatusLabel(nullptr)
    , _progressBar(nullptr)
    , _isIndefinite(false)
{
    setFlat(true);

    _progressBar = new QProgressBar(this);
    _progressBar->setTextVisible(false);

    _pauseResumeButton = new QPushButton(this);
    _pauseResumeButton->setStyleSheet(_PAUSE_RESUME_STYLE);
    _pauseResumeButton->setCheckable(true);
    // Starts checked, which the style sheet shows as the Resume image.
    _pauseResumeButton->setChecked(true);
    _pauseResumeButton->setCursor(Qt::PointingHandCursor);
    connect(_pauseResumeButton, &QPushButton::clicked, this, &AccordionProgressBar::_OnPauseResumeButtonClicked);

    _expandButton = new QPushButton(this);
    _expandButton->setStyleSheet(_EXPAND_STYLE);
    _expandButton->setCheckable(true);
    _expandButton->setCursor(Qt::PointingHandCursor);
    connect(_expandButton, &QPushButton::clicked, this, &AccordionProgressBar::_OnExpandButtonClicked);

    _cancelButton = new QPushButton(this);
    _cancelButton->setStyleSheet(_CANCEL_STYLE);
    _cancelButton->setCursor(Qt::PointingHandCursor);
    connect(_cancelButton, &QPushButton::clicked, this, &AccordionProgressBar::_OnCancelButtonClicked);

    QString fontStyle = QStringLiteral("font: ");
    if (_style == JOB)
        fontStyle += QStringLiteral("Bold ");
    // The design's 12 points are 12 pixels on the Mac (72 dots per inch); here the same size is
    // asked for in pixels, so that a row holds what it holds there. The stage text takes the same
    // font: in the default family of a Linux desktop (much wider than the Mac's) it would not fit
    // beside the title.
    fontStyle += QStringLiteral("12px 'Arial'");
    // File rows never get a stage label; SetProgressText, ProgressText and _KeepStageTextRoom all
    // check for null.
    if (_style == JOB) {
        _progressTextLabel = new ElidingLabel(Qt::ElideRight, true, this);
        _progressTextLabel->setStyleSheet(fontStyle);
    }
    _progressStatusLabel = new QLabel(this);
    // Kept so _SetProgressBarStyle can rebuild the status label's sheet with or without the red
    // text.
    _labelStyle = fontStyle + QStringLiteral(";");
    _progressStatusLabel->setStyleSheet(_labelStyle);
    _titleLabel = new ElidingLabel(Qt::ElideMiddle, false, this);
    _titleLabel->setStyleSheet(fontStyle);
    // The labels show the row's own background, not the one the page's style sheet gives widgets.
    setStyleSheet(QStringLiteral("QLabel { background-color: transparent; }"));

    _isIndefinite = false;
    _SetLayout();
    _ApplySizes();
    // A solid bar at 0 and "0% Completed".
    UpdateProgress(0, QString());
    // A parentless row sizes from itself and gets no filter, so its sizes are not refreshed later.
    if (QWidget* reference = _SizeReference(); reference != nullptr && reference != this)
        reference->installEventFilter(this);
}

AccordionProgressBar::~AccordionProgressBar() = default;

QWidget* AccordionProgressBar::_SizeReference() const
{
    QWidget* parent = parentWidget();
    if (parent == nullptr)
        return const_cast<AccordionProgressBar*>(this);
    // The grandparent when there is one, otherwise the direct parent.
    return parent->parentWidget() != nullptr ? parent->parentWidget() : parent;
}

void AccordionProgressBar::_SetLayout()
{
    // Title and stage text keep their whole width while it fits and are elided when the line is
    // short; the percentage always shows whole.
    auto* textLine = new QHBoxLayout();
    textLine->addWidget(_titleLabel);
    // The stretches take the spare width, so the texts keep their hints and the percentage sits at
    // the right end.
    textLine->addStretch();
    if (_style == JOB) {
        textLine->addWidget(_progressTextLabel);
        textLine->addStretch();
    }
    textLine->addWidget(_progressStatusLabel);

    auto* column = new QVBoxLayout();
    column->addLayout(textLine);
    column->addWidget(_progressBar);

    auto* row = new QHBoxLayout(this);
    // The right margin is the row's own spacing at its end; the left one is kept small, so that a
    // long title and the stage text both fit on the line.
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    row->getContentsMargins(&left, &top, &right, &bottom);
    // With a default margin of 9 the left margin becomes 3; the right margin is replaced by the
    // trailing spacer.
    row->setContentsMargins(std::min(left, _LEFT_MARGIN), top, 0, bottom);
    if (_style == ASSET) {
        // Item 0 of a file row: the indent spacer that _ApplySizes widens.
        row->addSpacing(0);
        _expandButton->hide();
        _pauseResumeButton->hide();
        _cancelButton->hide();
    } else {
        row->addWidget(_expandButton);
        // A failed or cancelled job's row, whose buttons are hidden, keeps its bar and texts where
        // a completed job's row (tick, no cancel button) has them.
        QSizePolicy policy = _pauseResumeButton->sizePolicy();
        // Keeps the button's space when it is hidden, so the columns line up across rows.
        policy.setRetainSizeWhenHidden(true);
        _pauseResumeButton->setSizePolicy(policy);
    }
    row->addLayout(column);
    if (_style == JOB) {
        row->addWidget(_pauseResumeButton);
        row->addWidget(_cancelButton);
    }
    // Always the row's last item; _ApplySizes turns it into the right margin.
    row->addSpacing(0);
}

void AccordionProgressBar::_ApplySizes()
{
    const QWidget* reference = _SizeReference();
    const int width = reference->width();
    // With an 800×600 reference: row 800×90, bar 13 high, pause and cancel 56, expand 32, file
    // indent 72, right margin 16.
    setFixedSize(width, static_cast<int>(0.15 * reference->height()));
    _progressBar->setFixedHeight(static_cast<int>(0.15 * height()));
    const int buttonSide = static_cast<int>(0.07 * this->width());
    _pauseResumeButton->setFixedSize(buttonSide, buttonSide);
    _cancelButton->setFixedSize(buttonSide, buttonSide);
    const int expandSide = static_cast<int>(0.04 * this->width());
    _expandButton->setFixedSize(expandSide, expandSide);

    // Runs after setFixedSize because it uses the new width().
    _KeepStageTextRoom();

    _leftIndent = _style == ASSET ? static_cast<int>(0.09 * this->width()) : 0;
    _rightMargin = static_cast<int>(0.02 * this->width());
    if (auto* row = qobject_cast<QHBoxLayout*>(layout())) {
        if (_style == ASSET) {
            // On job rows item 0 is the expand button, not a spacer, which is why only file rows
            // look there.
            if (QSpacerItem* indent = row->itemAt(0)->spacerItem())
                indent->changeSize(_leftIndent, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        }
        if (QSpacerItem* margin = row->itemAt(row->count() - 1)->spacerItem())
            margin->changeSize(_rightMargin, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        row->invalidate();
    }
    // Reapplies the current style so the radius follows the new width.
    _SetProgressBarStyle(_barStyle);
}

bool AccordionProgressBar::eventFilter(QObject* watched, QEvent* event)
{
    // Only resizes of the reference resize the row; every event still goes on to the base filter.
    if (event->type() == QEvent::Resize && watched == _SizeReference())
        _ApplySizes();
    return QGroupBox::eventFilter(watched, event);
}

void AccordionProgressBar::_SetProgressBarStyle(BarStyle style)
{
    // The status label's sheet is rebuilt only when entering or leaving FAILED.
    const bool wasFailed = _barStyle == FAILED;
    _barStyle = style;
    // One percent of the row width: 800 gives a radius of 8.
    const QString radius = QString::number(width() * 0.01);
    const char* const sheet = style == BUSY ? _BUSY_STYLE : style == FAILED ? _FAILED_STYLE : _SOLID_STYLE;
    _progressBar->setStyleSheet(QString::fromUtf8(sheet).arg(radius));
    if (wasFailed != (style == FAILED))
        _progressStatusLabel->setStyleSheet(_labelStyle + (style == FAILED ? QString::fromUtf8(_FAILED_TEXT_STYLE) : QString()));
}

void AccordionProgressBar::UpdateProgress(int percent, const QString& text)
{
    _isIndefinite = percent == -1;
    if (percent == -1) {
        _SetProgressBarStyle(BUSY);
        // A range of 0 to 0 makes QProgressBar show its busy indicator; the texts are left as they
        // were.
        _progressBar->setMaximum(0);
        _progressBar->setMinimum(0);
        return;
    }
    if (percent == -2) {
        // The bar, the texts and the percentage stay unchanged; only the flag above was reset.
        setToolTip(text);
        return;
    }
    _SetProgressBarStyle(SOLID);
    SetProgressText(text);
    // Other negatives set only the style and the stage text; the bar and the percentage keep their
    // values.
    if (percent < 0)
        return;
    _progressStatusLabel->setText(QStringLiteral("%1% Completed").arg(percent));
    // Restores the 0–100 range after a busy bar.
    _progressBar->setMaximum(100);
    _progressBar->setValue(percent);
}

void AccordionProgressBar::SetTitle(const QString& title)
{
    // The cast holds because the constructor always makes the title an ElidingLabel.
    static_cast<ElidingLabel*>(_titleLabel)->SetFullText(title);
}

void AccordionProgressBar::SetProgressText(const QString& text)
{
    if (_progressTextLabel == nullptr)
        return;
    static_cast<ElidingLabel*>(_progressTextLabel)->SetFullText(text);
    // The new text changes the label's size hint, so its reserved width is recomputed.
    _KeepStageTextRoom();
}

void AccordionProgressBar::_KeepStageTextRoom()
{
    // The stage text keeps up to 35 % of the row, room for every stage's text; the title gives way
    // first.
    if (_progressTextLabel != nullptr)
        _progressTextLabel->setMinimumWidth(
            std::min(_progressTextLabel->sizeHint().width(), static_cast<int>(0.35 * width())));
}

QString AccordionProgressBar::ProgressText() const
{
    return _progressTextLabel == nullptr ? QString() : static_cast<ElidingLabel*>(_progressTextLabel)->FullText();
}

void AccordionProgressBar::SetProgressStatusText(const QString& text)
{
    _progressStatusLabel->setText(text);
}

void AccordionProgressBar::MarkFailed(const QString& reason)
{
    _isIndefinite = false;
    // Leaves the busy range so the red bar is a still, determinate bar.
    if (_progressBar->maximum() == 0)
        _progressBar->setMaximum(100);
    _SetProgressBarStyle(FAILED);
    _progressStatusLabel->setText(QStringLiteral("Failed"));
    setToolTip(reason);
}

void AccordionProgressBar::ClearPercentage()
{
    _isIndefinite = false;
    _SetProgressBarStyle(SOLID);
    _progressBar->setMaximum(100);
    _progressBar->setValue(0);
    _progressStatusLabel->clear();
}

void AccordionProgressBar::SetCheckedPauseButton(bool checked)
{
    // A disabled button, shown as the tick, keeps its state.
    if (_pauseResumeButton->isEnabled())
        _pauseResumeButton->setChecked(checked);
}

bool AccordionProgressBar::IsExpanded() const
{
    return _expandButton->isChecked();
}

bool AccordionProgressBar::IsPaused() const
{
    return _pauseResumeButton->isChecked();
}

bool AccordionProgressBar::IsIndefiniteProgressBar() const
{
    return _isIndefinite;
}

void AccordionProgressBar::SetEnabled(bool enabled)
{
    _pauseResumeButton->setEnabled(enabled);
    // Disabling shows the tick in place of pause/resume and hides cancel.
    _cancelButton->setVisible(enabled);
}

void AccordionProgressBar::SetVisiblePauseResumeButton(bool visible)
{
    _pauseResumeButton->setVisible(visible);
}

void AccordionProgressBar::_OnExpandButtonClicked()
{
    emit expandButtonClicked();
}

void AccordionProgressBar::_OnPauseResumeButtonClicked()
{
    // The owner decides the look through SetCheckedPauseButton.
    _pauseResumeButton->setChecked(!_pauseResumeButton->isChecked());
    // Qt toggles a checkable button before emitting clicked, so the line above undoes that;
    // IsPaused in a handler of this signal still reports the state from before the click.
    emit pauseResumeButtonClicked();
}

void AccordionProgressBar::_OnCancelButtonClicked()
{
    emit cancelButtonClicked();
}
