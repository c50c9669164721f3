#include "app/base/ui/elided_label.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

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

void ElidedLabel::setMaximumLines(int lines) {
    lines = std::max(lines, 1);
    if (maximumLines_ == lines) return;
    maximumLines_ = lines;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(lines > 1);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

QStringList ElidedLabel::shownLines(int width) const {
    const QFontMetrics metrics = fontMetrics();
    if (maximumLines_ <= 1 || metrics.horizontalAdvance(text_) <= width) return {shownText()};
    QTextLayout layout(text_, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (int i = 0; i < maximumLines_ - 1; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        lines << text_.mid(line.textStart(), line.textLength()).trimmed();
    }
    QTextLine last = layout.createLine();
    if (last.isValid()) {
        last.setLineWidth(width);
        lines << metrics.elidedText(text_.mid(last.textStart()).trimmed(), mode_, width);
    }
    layout.endLayout();
    lines.removeAll(QString());
    if (lines.isEmpty()) lines << QString();
    return lines;
}

int ElidedLabel::heightForWidth(int width) const {
    return std::max(static_cast<int>(shownLines(width).size()) * fontMetrics().height(), minimumHeight());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    // The lines the text takes follow the width: the layout asks again.
    if (maximumLines_ > 1) updateGeometry();
    QWidget::resizeEvent(event);
}

QString ElidedLabel::shownText() const {
    const QFontMetrics metrics = fontMetrics();
    if (maximumLines_ > 1 && metrics.horizontalAdvance(text_) > width()) return shownLines(width()).join(u'\n');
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
    if (maximumLines_ > 1) {
        const QStringList lines = shownLines(width());
        const int lineHeight = fontMetrics().height();
        const int top = (height() - lineHeight * static_cast<int>(lines.size())) / 2;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QRect band(0, top + lineHeight * static_cast<int>(i), width(), lineHeight);
            painter.drawText(band, static_cast<int>(alignment_ | Qt::TextSingleLine), lines[i]);
        }
        return;
    }
    painter.drawText(rect(), static_cast<int>(alignment_ | Qt::TextSingleLine), shownText());
}

void ElidedLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

}  // namespace quivane::app
