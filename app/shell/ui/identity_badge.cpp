/*
 * Draws the 32-pixel row badge: either a symbol on a faint white tile, or text on a colour chosen
 * from the text and identity key. Also builds the popup that lists a row's info as label and value
 * pairs. The popover keeps its label widgets between calls. It adds grid rows only when a row has
 * more entries than before, hides the surplus and then resizes itself. showAbove places it over an
 * anchor, kept within the screen, and every hide emits closed.
 */
#include "app/shell/ui/identity_badge.hpp"

#include "app/shell/fonts.hpp"
#include "app/shell/palette.hpp"
#include "app/shell/row_presentation.hpp"
#include "app/shell/ui/elided_label.hpp"
#include "app/shell/ui/symbols.hpp"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace quivane::app {

namespace {
constexpr int kPopoverWidth = 320;
constexpr int kArrowHeight = 8;
constexpr int kPadding = 12;
}  // namespace

// ---- badge ------------------------------------------------------------------------------------------------------

BadgeView::BadgeView(QWidget* parent) : QWidget(parent) {
  setFixedSize(32, 32);
  setAccessibleName(QString());
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BadgeView::setBadge(const QString& text, const QString& identityKey, const std::optional<QString>& symbol) {
  // Identical inputs return without scheduling a repaint.
  if (text == text_ && identityKey == identityKey_ && symbol == symbol_) return;
  text_ = text;
  identityKey_ = identityKey;
  symbol_ = symbol;
  update();
}

QColor BadgeView::fillColor() const {
  // A symbol badge always uses the faint white. Otherwise the colour comes from the palette index
  // computed from the text and identity key.
  return symbol_ ? palette::whiteAt(0.13f) : identityBadgeColor(identityPaletteIndex(text_, identityKey_));
}

void BadgeView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor fill = fillColor();
  QPainterPath tile;
  // The half-pixel inset centres the 1-pixel pen on pixel centres, so the antialiased edge stays
  // inside the 32-pixel square.
  tile.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
  painter.fillPath(tile, fill);
  painter.setPen(QPen(fill, 1));
  painter.drawPath(tile);
  if (symbol_) {
    const int size = 17;
    // Example: (32 − 17) / 2 = 7, so the symbol sits at (7, 7). It is requested at the widget's
    // device pixel ratio.
    painter.drawPixmap((width() - size) / 2, (height() - size) / 2,
                       symbolPixmap(*symbol_, size, palette::whiteAt(0.82f), devicePixelRatioF()));
    return;
  }
  // Without a symbol the text is drawn white, bold, centred and on a single line.
  painter.setPen(Qt::white);
  painter.setFont(interfaceFont(15, QFont::Bold));
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text_);
}

// ---- popover ----------------------------------------------------------------------------------------------------

SlotInfoPopover::SlotInfoPopover(QWidget* parent) : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint) {
  setAttribute(Qt::WA_TranslucentBackground);
  // Fixed at 320 + 2 × 12 = 344 pixels wide; only the height follows the content.
  setFixedWidth(kPopoverWidth + 2 * kPadding);
  grid_ = new QGridLayout(this);
  // The bottom margin adds the arrow's height so the grid stays within the body drawn in
  // paintEvent and clear of the arrow.
  grid_->setContentsMargins(kPadding, kPadding, kPadding, kPadding + kArrowHeight);
  grid_->setHorizontalSpacing(10);
  grid_->setVerticalSpacing(6);
  grid_->setColumnStretch(1, 1);
}

void SlotInfoPopover::setRow(const NativeSlotRow& row) {
  const auto rows = slotInfoRows(row);
  const QFont font = interfaceFont(12);
  // Pairs are created only when this row has more entries than any earlier call needed. They are
  // never deleted, only hidden further down.
  while (labels_.size() < static_cast<qsizetype>(rows.size())) {
    auto* label = new QLabel(this);
    auto* value = new QLabel(this);
    for (QLabel* each : {label, value}) {
      each->setTextFormat(Qt::PlainText);
      each->setFont(font);
      each->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    QPalette secondary = label->palette();
    secondary.setColor(QPalette::WindowText, palette::secondaryTextColor());
    label->setPalette(secondary);
    QPalette primary = value->palette();
    primary.setColor(QPalette::WindowText, palette::primaryTextColor());
    value->setPalette(primary);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value->setWordWrap(true);
    // A new pair takes the grid row equal to its list index, so grid order matches labels_ and
    // values_.
    const int index = static_cast<int>(labels_.size());
    grid_->addWidget(label, index, 0);
    grid_->addWidget(value, index, 1);
    labels_ << label;
    values_ << value;
  }
  // 320 − 10 − 80 = 230 pixels; the 10 matches the grid's horizontal spacing.
  const int valueWidth = kPopoverWidth - 10 - 80;
  for (qsizetype i = 0; i < labels_.size(); ++i) {
    const bool used = i < static_cast<qsizetype>(rows.size());
    labels_[i]->setVisible(used);
    values_[i]->setVisible(used);
    if (!used) continue;
    const auto& [label, value] = rows[static_cast<std::size_t>(i)];
    labels_[i]->setText(label);
    // At most two lines: a longer value is shortened in the middle and kept whole in the tooltip.
    const QFontMetrics metrics(font);
    // Example: with a width of 230 and an average character width of 7, a value wider than 460 −
    // 14 = 446 pixels is elided to 460 − 28 = 432.
    const QString shown = metrics.horizontalAdvance(value) > 2 * valueWidth - metrics.averageCharWidth() * 2
                              ? metrics.elidedText(value, Qt::ElideMiddle, 2 * valueWidth - metrics.averageCharWidth() * 4)
                              : value;
    values_[i]->setText(shown);
    // The tooltip is set only when the value was shortened. An empty tooltip clears one left over
    // from an earlier row.
    values_[i]->setToolTip(shown == value ? QString() : plainToolTip(value));
  }
  // The width is fixed, so this only changes the height to fit the rows now visible.
  adjustSize();
}

void SlotInfoPopover::showAbove(QWidget* anchor) {
  // Sizes again first, because the placement below uses the current height.
  adjustSize();
  const QPoint anchorTop = anchor->mapToGlobal(QPoint(anchor->width() / 2, 0));
  // Puts the popover's bottom edge, the arrow tip, at the anchor's top centre.
  QPoint topLeft(anchorTop.x() - width() / 2, anchorTop.y() - height());
  if (const QScreen* screen = anchor->screen()) {
    const QRect area = screen->availableGeometry();
    // Keeps the popover inside the available area horizontally. The std::max keeps the upper bound
    // at or above the lower one, so a popover wider than the area is pinned to its left edge.
    topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - width())));
    // Only the top is clamped, so a popover pushed down may cover its anchor.
    if (topLeft.y() < area.top()) topLeft.setY(area.top());
  }
  move(topLeft);
  show();
}

void SlotInfoPopover::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The body leaves out the bottom strip of arrow height, where the arrow is drawn.
  const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - kArrowHeight);
  QPainterPath path;
  path.addRoundedRect(body, 8, 8);
  QPainterPath arrow;
  const double centre = width() / 2.0;
  // The arrow's base starts a pixel inside the body so the union has no seam. It is 16 pixels
  // wide, with its tip 8 pixels below the body.
  arrow.moveTo(centre - kArrowHeight, body.bottom() - 1);
  arrow.lineTo(centre, body.bottom() + kArrowHeight);
  arrow.lineTo(centre + kArrowHeight, body.bottom() - 1);
  arrow.closeSubpath();
  // Uniting the shapes gives one outline around body and arrow, with no line across the join.
  path = path.united(arrow);
  painter.fillPath(path, QColor::fromRgbF(0.17f, 0.18f, 0.20f));
  painter.setPen(QPen(palette::whiteAt(0.14f), 1));
  painter.drawPath(path);
}

void SlotInfoPopover::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  // Emitted on every hide, including the automatic close of a Qt::Popup on a click elsewhere.
  emit closed();
}

}  // namespace quivane::app
