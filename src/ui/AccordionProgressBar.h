#pragma once

#include <QGroupBox>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;

// One row of the window's job list: a job row with expand, pause/resume and cancel buttons, or an
// indented file row without buttons. It shows what its owner sets and re-emits its button clicks.
class AccordionProgressBar : public QGroupBox {
    Q_OBJECT

public:
    enum Style { JOB = 0, ASSET = 1 };

    AccordionProgressBar(Style style, QWidget* parent);
    ~AccordionProgressBar() override;

    // -1: busy bar; -2: only the tool tip becomes text; other negatives: solid style and the text;
    // 0 and above: the percentage too.
    void UpdateProgress(int percent, const QString& text);
    void SetTitle(const QString& title);
    void SetProgressText(const QString& text);
    // The stage text as set (whole, also when it is shown elided); empty on file rows.
    QString ProgressText() const;
    void SetProgressStatusText(const QString& text);
    // "Failed" beside a red bar that keeps its value; the reason becomes the row's tool tip. The next
    // UpdateProgress ends the look.
    void MarkFailed(const QString& reason);
    bool IsMarkedFailed() const { return _barStyle == FAILED; }
    // No percentage and an empty bar (a job that ended without completing).
    void ClearPercentage();
    void SetCheckedPauseButton(bool checked);
    bool IsExpanded() const;
    bool IsPaused() const;
    bool IsIndefiniteProgressBar() const;
    void SetEnabled(bool enabled);
    void SetVisiblePauseResumeButton(bool visible);

signals:
    void expandButtonClicked();
    void pauseResumeButtonClicked();
    void cancelButtonClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void _OnExpandButtonClicked();
    void _OnPauseResumeButtonClicked();
    void _OnCancelButtonClicked();

private:
    void _SetLayout();
    // Sizes follow the list's viewport: taken at construction and again whenever the viewport is
    // resized, so rows made before the window was laid out look like rows added later.
    void _ApplySizes();
    QWidget* _SizeReference() const;
    enum BarStyle { SOLID, BUSY, FAILED };
    void _SetProgressBarStyle(BarStyle style);
    void _KeepStageTextRoom();

    Style _style;
    QPushButton* _expandButton;
    QPushButton* _pauseResumeButton;
    QPushButton* _cancelButton;
    QLabel* _titleLabel;
    QLabel* _progressTextLabel;
    QLabel* _progressStatusLabel;
    QProgressBar* _progressBar;
    bool _isIndefinite;
    BarStyle _barStyle = SOLID;
    QString _labelStyle;
    int _leftIndent = 0;
    int _rightMargin = 0;
};
