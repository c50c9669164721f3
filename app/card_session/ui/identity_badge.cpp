/*
 * Draws the badge tile at the start of a card row and builds the popover that lists a row's label
 * and value pairs. BadgeView repaints only when its text, identity key or symbol changes; it fills
 * with faint white under a symbol, and otherwise with a palette colour picked from the text and
 * key. CardRowInfoPopover keeps a grid of label and InfoValueText pairs that only ever grows,
 * hiding the spare pairs. setRow fills the pairs, then lays out twice so that each value can fit
 * itself into two lines at the width the grid gives it. showAbove places the popover over an
 * anchor, and hiding it emits closed.
 */
#include "app/card_session/ui/identity_badge.hpp"

#include "app/base/fonts.hpp"
#include "app/base/palette.hpp"
#include "app/card_session/row_presentation.hpp"
#include "app/base/ui/accessibility_hidden.hpp"
#include "app/base/ui/elided_label.hpp"
#include "app/base/ui/symbols.hpp"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTextDocument>

#include <cmath>

namespace quivane::app {

namespace {
constexpr int kPopoverWidth = 320;
// The arrow's height is reserved twice: as extra bottom margin for the grid, and as the strip
// under the painted body where the arrow is drawn.
constexpr int kArrowHeight = 8;
constexpr int kPadding = 12;
}  // namespace

// ---- badge ------------------------------------------------------------------------------------------------------

BadgeView::BadgeView(QWidget* parent) : QWidget(parent) {
    setFixedSize(32, 32);
    // The letter and colour repeat the names beside it; assistive tools read those.
    setHiddenFromAccessibility(this, true);
    // Presses pass through the badge to the widget beneath it, so the tile never takes a click for
    // itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BadgeView::setBadge(const QString& text, const QString& identityKey, const std::optional<QString>& symbol) {
    // An identical call returns before update(), so repeated row refreshes cause no repaint.
    if (text == text_ && identityKey == identityKey_ && symbol == symbol_) return;
    text_ = text;
    identityKey_ = identityKey;
    symbol_ = symbol;
    update();
}

QColor BadgeView::fillColor() const {
    // A symbol overrides the identity colour entirely; text and key only matter when there is no
    // symbol.
    return symbol_ ? palette::whiteAt(0.13f) : identityBadgeColor(identityPaletteIndex(text_, identityKey_));
}

void BadgeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = fillColor();
    QPainterPath tile;
    // The half-pixel inset keeps the 1-pixel stroke centred on pixels inside the 32 by 32 bounds
    // instead of being cut at the edges.
    tile.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    painter.fillPath(tile, fill);
    painter.setPen(QPen(fill, 1));
    painter.drawPath(tile);
    if (symbol_) {
        const int size = 17;
        // The 17-pixel symbol is centred: (32 − 17) / 2 = 7 pixels from the left and top.
        painter.drawPixmap((width() - size) / 2, (height() - size) / 2,
                           symbolPixmap(*symbol_, size, palette::whiteAt(0.82f), devicePixelRatioF()));
        return;
    }
    painter.setPen(Qt::white);
    painter.setFont(interfaceFont(15, QFont::Bold));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text_);
}

// ---- popover ----------------------------------------------------------------------------------------------------

InfoValueText::InfoValueText(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setViewportMargins(0, 0, 0, 0);
    document()->setDocumentMargin(0);
    // The width is ignored so the grid column decides it; the height is fixed and set by refit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFocusPolicy(Qt::ClickFocus);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, palette::primaryTextColor());
    setPalette(colours);
    viewport()->setAutoFillBackground(false);
    // One line high until refit has a real width to measure against.
    setFixedHeight(QFontMetrics(font()).height());
}

void InfoValueText::setValue(const QString& value) {
    // Unchanged values keep the text and any selection the user is making while progress updates arrive.
    if (value == value_ && fittedWidth_ >= 0) return;
    value_ = value;
    // Resetting the fitted width makes refit lay the value out even when the width has not
    // changed.
    fittedWidth_ = -1;
    refit();
}

void InfoValueText::refit() {
    // The frame is off, so the contents are the viewport; a hidden popover's viewport is not laid out yet.
    const int width = contentsRect().width();
    // A zero width means the viewport is not laid out yet; the same width as last time would give
    // the same text.
    if (width <= 0 || width == fittedWidth_) return;
    fittedWidth_ = width;
    // The last argument limits the value to two lines at this width; longer values lose their
    // middle.
    const QString shown = middleTruncated(value_, font(), width, 2);
    // Text is only replaced when it differs, because setPlainText would drop a selection in
    // progress.
    if (toPlainText() != shown) setPlainText(shown);
    // The tooltip holds the full value only when the shown text was shortened, and is cleared
    // otherwise.
    setToolTip(shown == value_ ? QString() : plainToolTip(value_));
    document()->setTextWidth(width);
    // The height is rounded up so a fractional document height never cuts off the bottom of the
    // last line.
    setFixedHeight(static_cast<int>(std::ceil(document()->size().height())));
}

QSize InfoValueText::sizeHint() const { return {40, height()}; }

// A zero minimum width lets the grid narrow the value as far as the fixed popover width demands.
QSize InfoValueText::minimumSizeHint() const { return {0, height()}; }

void InfoValueText::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    refit();
}

// As a Qt::Popup the frame closes when the user clicks outside it, which in turn runs hideEvent.
CardRowInfoPopover::CardRowInfoPopover(QWidget* parent) : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    // 320 wide with its 12 of padding inside.
    setFixedWidth(kPopoverWidth);
    grid_ = new QGridLayout(this);
    // The extra bottom margin keeps the grid's content above the arrow drawn below the body.
    grid_->setContentsMargins(kPadding, kPadding, kPadding, kPadding + kArrowHeight);
    grid_->setHorizontalSpacing(10);
    grid_->setVerticalSpacing(6);
    // Only the value column stretches, so labels keep their natural width and values take the
    // rest.
    grid_->setColumnStretch(1, 1);
}

void CardRowInfoPopover::setRow(const CardRow& row) {
    const auto rows = slotInfoRows(row);
    const QFont font = interfaceFont(12);
    bool changed = false;
    // The pool of pairs grows to the largest row count seen and is never shrunk; unused pairs are
    // hidden.
    while (labels_.size() < static_cast<qsizetype>(rows.size())) {
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setFont(font);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        QPalette secondary = label->palette();
        secondary.setColor(QPalette::WindowText, palette::secondaryTextColor());
        label->setPalette(secondary);
        auto* value = new InfoValueText(this);
        value->setFont(font);
        // Read before appending, this is the grid row the new pair goes to.
        const int index = static_cast<int>(labels_.size());
        grid_->addWidget(label, index, 0, Qt::AlignLeft | Qt::AlignTop);
        grid_->addWidget(value, index, 1, Qt::AlignTop);
        labels_ << label;
        values_ << value;
        changed = true;
    }
    for (qsizetype i = 0; i < labels_.size(); ++i) {
        const bool used = i < static_cast<qsizetype>(rows.size());
        // When isHidden() equals used, the pair's visibility is about to flip, so the layout must
        // change.
        if (labels_[i]->isHidden() == used) changed = true;
        labels_[i]->setVisible(used);
        values_[i]->setVisible(used);
        if (!used) continue;
        const auto& [label, value] = rows[static_cast<std::size_t>(i)];
        if (labels_[i]->text() != label || values_[i]->value() != value) changed = true;
        labels_[i]->setText(label);
        values_[i]->setValue(value);
    }
    // With nothing changed, the layout and any selection in a value stay as they are.
    if (!changed) return;
    // Widths first (the popover's width is fixed), then the values' heights at those widths.
    adjustSize();
    grid_->invalidate();
    grid_->activate();
    for (InfoValueText* value : values_) {
        if (!value->isHidden()) value->refit();
    }
    adjustSize();
}

void CardRowInfoPopover::showAbove(QWidget* anchor) {
    adjustSize();
    // The top centre of the anchor in global coordinates; the popover's bottom-centre arrow tip
    // goes there.
    const QPoint anchorTop = anchor->mapToGlobal(QPoint(anchor->width() / 2, 0));
    QPoint topLeft(anchorTop.x() - width() / 2, anchorTop.y() - height());
    if (const QScreen* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        // std::max keeps the clamp's upper bound at least the lower one, so on a screen narrower
        // than the popover it sticks to the left edge.
        topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - width())));
        // Only the top is clamped; with too little room above, the popover moves down over the
        // anchor.
        if (topLeft.y() < area.top()) topLeft.setY(area.top());
    }
    move(topLeft);
    show();
}

void CardRowInfoPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The body stops kArrowHeight above the bottom, leaving that strip for the arrow.
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - kArrowHeight);
    QPainterPath path;
    path.addRoundedRect(body, 8, 8);
    QPainterPath arrow;
    const double centre = width() / 2.0;
    // The arrow's base starts one pixel inside the body so the union joins them with no seam.
    arrow.moveTo(centre - kArrowHeight, body.bottom() - 1);
    arrow.lineTo(centre, body.bottom() + kArrowHeight);
    arrow.lineTo(centre + kArrowHeight, body.bottom() - 1);
    arrow.closeSubpath();
    // The union gives one outline, so the stroke goes around body and arrow together, with no line
    // across the arrow's base.
    path = path.united(arrow);
    painter.fillPath(path, QColor::fromRgbF(0.17f, 0.18f, 0.20f));
    painter.setPen(QPen(palette::whiteAt(0.14f), 1));
    painter.drawPath(path);
}

void CardRowInfoPopover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    // Emitted on every hide, including the popup's own dismissal by an outside click.
    emit closed();
}

}  // namespace quivane::app
