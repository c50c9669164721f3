// Small pieces of the history list: the run's status chip, the "Verify" badge of a verification run, one
// destination line of a receipt, the spinner, and the hairline between rows. Texts from the engine (names, paths)
// are drawn as plain text.
#pragma once

#include "app/bridge_client/replies.hpp"
#include "app/history/history_receipt_content.hpp"

#include <QTimer>
#include <QWidget>

class QPainter;

namespace quivane::app {

class ElidedLabel;

// Draws a capsule-backed label: `text` in `font` and `textColour`, padded `padding` left and right, `height` high,
// on `fill` (and outlined in `stroke` when it is valid). Returns the width used.
int paintHistoryCapsule(QPainter& painter, const QPoint& topLeft, const QString& text, const QFont& font,
                        const QColor& textColour, const QColor& fill, const QColor& stroke, int padding, int height);
int historyCapsuleWidth(const QString& text, const QFont& font, int padding);

// The chip's and the badge's fonts and sizes, shared by the row that paints them inline.
QFont historyChipFont();
QFont historyBadgeFont();
inline constexpr int kHistoryChipHeight = 18;
inline constexpr int kHistoryChipPadding = 7;
inline constexpr int kHistoryBadgeHeight = 16;
inline constexpr int kHistoryBadgePadding = 6;
void paintHistoryStatusChip(QPainter& painter, const QPoint& topLeft, const QString& status);
int historyStatusChipWidth(const QString& status);
// The same with the words given (`label`), coloured by `status`.
void paintHistoryStatusChip(QPainter& painter, const QPoint& topLeft, const QString& status, const QString& label);
int historyStatusChipWidthOf(const QString& label);
void paintHistoryVerifyBadge(QPainter& painter, const QPoint& topLeft);
int historyVerifyBadgeWidth();

class HistoryStatusChip final : public QWidget {
    Q_OBJECT
public:
    explicit HistoryStatusChip(QString status, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString status_;
};

class HistoryVerifyBadge final : public QWidget {
    Q_OBJECT
public:
    explicit HistoryVerifyBadge(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One destination of a receipt, as its line of the receipt's content says it (history_receipt_content.hpp): one
// the run did not use in neutral grey with "—" and "not used"; else complete with a check mark and "verified", or a
// warning sign and what it lacks.
class HistoryReceiptDestinationRow final : public QWidget {
    Q_OBJECT
public:
    explicit HistoryReceiptDestinationRow(HistoryReceiptDestinationLine line, QWidget* parent = nullptr);
    bool isUsed() const { return line_.used; }
    bool isComplete() const { return line_.complete; }
    QString countText() const { return line_.count; }
    QString detailText() const { return line_.detail; }
    QString roleText() const { return line_.role; }
    ElidedLabel* nameLabel() const { return name_; }
    ElidedLabel* rootLabel() const { return root_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont detailFont() const;

    HistoryReceiptDestinationLine line_;
    int countWidth_ = 0;  // the counts' column: its usual width, or what its two lines need
    ElidedLabel* name_ = nullptr;
    ElidedLabel* root_ = nullptr;
};

// A small turning arc, animated only while shown.
class HistorySpinner final : public QWidget {
    Q_OBJECT
public:
    explicit HistorySpinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer frames_;
};

// The 1-pixel line between rows and under the header.
class HistoryHairline final : public QWidget {
    Q_OBJECT
public:
    explicit HistoryHairline(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quivane::app
