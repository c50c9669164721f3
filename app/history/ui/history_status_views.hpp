// Small pieces of the history list: the run's status chip, the "Verify" badge of a verification run, one
// destination line of a receipt, the spinner, and the hairline between rows. Texts from the engine (names, paths)
// are drawn as plain text.
#pragma once

#include "app/bridge_client/replies.hpp"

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

// The destination as a receipt counts it: when the run put nothing on any drive (`runPutNothing`) and left
// `runFilesLacking` files without a copy (a full drive refused them), it aimed at its primary drive (tier 0), which
// then lacks them and says so in the failure colour ("0/12", "12 short") rather than "not used".
RunReceiptDestination countedDestination(RunReceiptDestination destination, bool runPutNothing,
                                         std::int64_t runFilesLacking);

// One destination of a receipt: one the run did not use (historyDestinationUsed) in neutral grey with "—" and "not
// used"; else complete (verified = total and no failed file in the run) with a check mark and "verified", or a
// warning sign and "N short".
class HistoryReceiptDestinationRow final : public QWidget {
    Q_OBJECT
public:
    // `runFilesLacking`: the files of the card the run left without a copy anywhere (failed or never copied). A drive
    // that holds every copy made for it still lacks them: it reads "N short" with them, never "0 short".
    HistoryReceiptDestinationRow(const RunReceiptDestination& destination, std::int64_t runFailedCount,
                                 std::int64_t runFilesLacking = 0, QWidget* parent = nullptr);
    bool isUsed() const { return used_; }
    bool isComplete() const { return complete_; }
    QString countText() const;
    QString detailText() const;
    ElidedLabel* nameLabel() const { return name_; }
    ElidedLabel* rootLabel() const { return root_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont detailFont() const;

    RunReceiptDestination destination_;
    bool used_ = true;
    bool complete_ = false;
    std::int64_t runFilesLacking_ = 0;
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
