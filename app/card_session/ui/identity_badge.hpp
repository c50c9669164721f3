// The badge at the start of a card row (the camera letter on its colour, or a symbol for folder sources and
// verifications) and the info popover of the row's volume facts.
#pragma once

#include "app/card_session/card_row.hpp"

#include <QFrame>
#include <QTextEdit>
#include <QWidget>

#include <optional>

class QGridLayout;
class QLabel;

namespace quivane::app {

class BadgeView final : public QWidget {
    Q_OBJECT

public:
    explicit BadgeView(QWidget* parent = nullptr);
    // A symbol, when given, is shown instead of the text on a faint white tile.
    void setBadge(const QString& text, const QString& identityKey, const std::optional<QString>& symbol);
    QColor fillColor() const;
    const std::optional<QString>& symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QString identityKey_;
    std::optional<QString> symbol_;
};

// One value of the info popover: plain text (never read as markup), selectable for copying, in at most two lines
// at its width, shortened in the middle when longer (again on every resize), with the whole value as its tooltip
// then.
class InfoValueText final : public QTextEdit {
    Q_OBJECT

public:
    explicit InfoValueText(QWidget* parent = nullptr);
    void setValue(const QString& value);
    const QString& value() const { return value_; }
    // The text as it is shown at the current width.
    QString shownText() const { return toPlainText(); }
    // Lays the value out again at the current width.
    void refit();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString value_;
    int fittedWidth_ = -1;
};

// A frameless popup above the info button with its arrow at the bottom, closed by a click elsewhere. Labels and
// values are plain text; values can be selected and copied.
class CardRowInfoPopover final : public QFrame {
    Q_OBJECT

public:
    explicit CardRowInfoPopover(QWidget* parent = nullptr);
    void setRow(const CardRow& row);
    // Places the popover centred above `anchor` with its arrow pointing at it, and shows it.
    void showAbove(QWidget* anchor);
    // The values and their labels, in row order (rows past the current row's count are hidden).
    QList<InfoValueText*> valueLabels() const { return values_; }
    QList<QLabel*> titleLabels() const { return labels_; }

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QGridLayout* grid_ = nullptr;
    QList<QLabel*> labels_;
    QList<InfoValueText*> values_;
};

}  // namespace quivane::app
