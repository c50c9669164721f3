#include "app/base/ui/elided_label.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextDocument>

namespace quivane::app {

QString plainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QWidget(parent), mode_(mode) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

void ElidedLabel::setWholePrefixLength(qsizetype length) {
    if (wholePrefix_ == length) return;
    wholePrefix_ = length;
    update();
}

QString ElidedLabel::shownText() const {
    const QFontMetrics metrics = fontMetrics();
    if (wholePrefix_ > 0 && wholePrefix_ < text_.size() && metrics.horizontalAdvance(text_) > width()) {
        const QString prefix = text_.left(wholePrefix_);
        const int rest = width() - metrics.horizontalAdvance(prefix);
        // Room for more than the ellipsis after the prefix: only the tail is shortened.
        if (rest > metrics.horizontalAdvance(QStringLiteral("\u2026W"))) {
            return prefix + metrics.elidedText(text_.mid(wholePrefix_), mode_, rest);
        }
    }
    return metrics.elidedText(text_, mode_, width());
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(text_) + 1, metrics.height()};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(color_);
    painter.setFont(font());
    painter.drawText(rect(), static_cast<int>(alignment_ | Qt::TextSingleLine), shownText());
}

void ElidedLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

}  // namespace quivane::app
