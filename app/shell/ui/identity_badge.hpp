// The badge at the start of a card row (the camera letter on its colour, or a symbol for folder sources and
// verifications) and the info popover of the row's volume facts.
#pragma once

#include "app/card_session/card_row.hpp"

#include <QFrame>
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

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QString text_;
  QString identityKey_;
  std::optional<QString> symbol_;
};

// A frameless popup above the info button with its arrow at the bottom, closed by a click elsewhere. Labels and
// values are plain text; values can be selected and copied.
class SlotInfoPopover final : public QFrame {
  Q_OBJECT

public:
  explicit SlotInfoPopover(QWidget* parent = nullptr);
  void setRow(const NativeSlotRow& row);
  // Places the popover centred above `anchor` with its arrow pointing at it, and shows it.
  void showAbove(QWidget* anchor);
  // The value labels, in row order.
  QList<QLabel*> valueLabels() const { return values_; }
  QList<QLabel*> titleLabels() const { return labels_; }

signals:
  void closed();

protected:
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  QGridLayout* grid_ = nullptr;
  QList<QLabel*> labels_;
  QList<QLabel*> values_;
};

}  // namespace quivane::app
