/*
 * Paints a click-through pill around a localized label. Its size is the font's measure of the text
 * plus fixed insets. Painting centres a box of that same size inside whatever space the widget
 * actually gets.
 */
#include "app/shell/ui/beta_capsule.hpp"

#include "app/base/fonts.hpp"
#include "app/base/localization.hpp"
#include "app/base/palette.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace quivane::app {

namespace {
constexpr int kHorizontalInset = 6;
constexpr int kVerticalInset = 2;
}  // namespace

BetaCapsule::BetaCapsule(QWidget* parent) : QWidget(parent), text_(localizedText("BETA")) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(interfaceFont(10, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize BetaCapsule::sizeHint() const {
    const QFontMetrics metrics(font());
    // Example: a text advance of 30 and a font height of 14 give 30 + 12 + 1 = 43 by 14 + 4 + 1 =
    // 19 pixels. The extra pixel holds the outline's half-pixel inset.
    return {metrics.horizontalAdvance(text_) + 2 * kHorizontalInset + 1, metrics.height() + 2 * kVerticalInset + 1};
}

void BetaCapsule::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSize hint = sizeHint();
    // The quarter-pixel shift and half-pixel shrink keep the 0.5-wide pen, which reaches 0.25
    // outside the path, inside the hint's box.
    const QRectF capsule(QPointF((width() - hint.width()) / 2.0 + 0.25, (height() - hint.height()) / 2.0 + 0.25),
                         QSizeF(hint.width() - 0.5, hint.height() - 0.5));
    // A radius of half the height makes both ends fully round.
    const double radius = capsule.height() / 2.0;
    QPainterPath path;
    path.addRoundedRect(capsule, radius, radius);
    painter.fillPath(path, palette::whiteAt(0.08f));
    painter.setPen(QPen(palette::whiteAt(0.18f), 0.5));
    painter.drawPath(path);
    painter.setPen(palette::whiteAt(0.72f));
    painter.setFont(font());
    painter.drawText(capsule, Qt::AlignCenter, text_);
}

}  // namespace quivane::app
